// The MessagePack bytes of lineage reports and collector messages.
#include "flow/profile/LineagePacker.h"

#include <cstdlib>
#include <string>

#include "flow/trace/TraceEventCapture.h"
#include "flow/util/Hex.h"
#include "flow/util/UID.h"
#include "flow/actor/UnitTest.h"

namespace {

std::string packedHex(const std::any& value) {
	Packer packer;
	packer.packAny(value);
	auto [bytes, length] = packer.release();
	std::string text = toHex(reinterpret_cast<uint8_t*>(bytes), length, " ");
	free(bytes);
	return text;
}

LineageReport reportWithKeys(int count) {
	static std::vector<std::string> keys;
	for (int i = keys.size(); i < count; ++i)
		keys.push_back("k" + std::to_string(100 + i));
	LineageReport report;
	for (int i = 0; i < count; ++i)
		report[keys[i]] = true;
	return report;
}

} // namespace

TEST_CASE("/flow/LineagePacker/values") {
	struct Case {
		std::any value;
		const char* expected;
	};
	for (const Case& c : std::vector<Case>{
	         {int64_t(127), "7f"},
	         {int64_t(128), "cc 80"},
	         {int64_t(-32), "e0"},
	         {int64_t(-33), "d0 df"},
	         {uint64_t(1) << 40, "cf 00 00 01 00 00 00 00 00"},
	         {false, "c2"},
	         {1.0, "cb 3f f0 00 00 00 00 00 00"},
	         {1.0f, "ca 3f 80 00 00"},
	         {-2.5, "cb c0 04 00 00 00 00 00 00"},
	         {std::string(), "a0"},
	         {std::vector<std::string_view>{"a", "b"}, "92 a1 61 a1 62"},
	         {std::vector<std::any>{int64_t(1), std::string("x")}, "92 01 a1 78"},
	         {LineageReport{{"operation", std::string_view("Commit")}},
	          "81 a9 6f 70 65 72 61 74 69 6f 6e a6 43 6f 6d 6d 69 74"},
	     })
		ASSERT_EQ(packedHex(c.value), std::string(c.expected));

	// Header forms change at 32 bytes of text and 16 entries.
	ASSERT_EQ(packedHex(std::string(31, 'a')).substr(0, 5), "bf 61");
	ASSERT_EQ(packedHex(std::string(32, 'a')).substr(0, 8), "d9 20 61");
	ASSERT_EQ(packedHex(std::any(reportWithKeys(15))).substr(0, 2), "8f");
	ASSERT_EQ(packedHex(std::any(reportWithKeys(16))).substr(0, 8), "de 00 10");
	co_return Void();
}

// A transaction identifier travels as its 32 hexadecimal digits.
TEST_CASE("/flow/LineagePacker/uid") {
	Packer packer;
	packer.packAny(UID(0x1234, 0xabcdef));
	auto [bytes, length] = packer.release();
	msgpack::object_handle decoded = msgpack::unpack(bytes, length);
	free(bytes);
	ASSERT_EQ(decoded.get().as<std::string>(), UID(0x1234, 0xabcdef).toString());
	ASSERT_EQ(decoded.get().as<std::string>().size(), 32);
	co_return Void();
}

// An unknown type is reported and written as nil, keeping the map well-formed.
TEST_CASE("/flow/LineagePacker/unknownType") {
	TraceEventCapture capture;
	ASSERT_EQ(packedHex(LineageReport{{"x", std::any(short(3))}}), "81 a1 78 c0");
	ASSERT_EQ(capture.eventsOfType("PackerTypeNotFound").size(), 1);
	co_return Void();
}

TEST_CASE("/flow/LineagePacker/collectorMessage") {
	Packer packer;
	packer.packSampleList({LineageReport{{"Actor", std::string_view("Foo")}}});
	auto [bytes, length] = packer.release();
	ASSERT_EQ(toHex(reinterpret_cast<uint8_t*>(bytes), length, " "), "91 81 a5 41 63 74 6f 72 a3 46 6f 6f");
	std::vector<uint8_t> message =
	    collectorMessage(LineageWaitState::Running, reinterpret_cast<uint8_t*>(bytes), length);
	free(bytes);
	ASSERT_EQ(message.size(), 21);
	ASSERT_EQ(toHex(message.data(), message.size(), " "),
	          "81 a7 52 75 6e 6e 69 6e 67 91 81 a5 41 63 74 6f 72 a3 46 6f 6f");
	ASSERT_EQ(toHex(collectorMessage(LineageWaitState(7), nullptr, 0).data(), 2, " "), "81 a0");
	co_return Void();
}
