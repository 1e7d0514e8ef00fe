// Tests of the binary form: layouts byte for byte, the writer's growth steps, the readers' checks
// of untrusted counts and lengths, look-ahead, and values of either form behind a version header.
#include "flow/serialize/serialize.h"

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "flow/serialize/BinaryReader.h"
#include "flow/serialize/BinaryWriter.h"
#include "flow/actor/DeterministicRandom.h"
#include "flow/trace/Trace.h"
#include "flow/trace/TraceEventCapture.h"
#include "flow/actor/UnitTest.h"
#include "flow/actor/ErrorCodeOf.h"

namespace {

std::vector<uint8_t> bytesOf(const BinaryWriter& writer) {
	return std::vector<uint8_t>(writer.getData(), writer.getData() + writer.getLength());
}

} // namespace

TEST_CASE("/flow/serialize/layouts") {
	struct Case {
		const char* what;
		std::vector<uint8_t> written;
		std::vector<uint8_t> expected;
	};
	auto write = [](auto&& value) {
		BinaryWriter writer(PresetVersion(currentProtocolVersion()));
		writer << value;
		return bytesOf(writer);
	};
	const Case cases[] = {
	    {"present ab", write(Optional<StringRef>("ab"_sr)), {1, 2, 0, 0, 0, 0x61, 0x62}},
	    {"absent", write(Optional<StringRef>()), {0}},
	    {"vector 1 2", write(std::vector<int32_t>{1, 2}), {2, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0}},
	    {"UID", write(UID(1, 2)), {1, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0}},
	    {"variant", write(std::variant<int16_t, bool>(true)), {1, 1}},
	    {"map", write(std::map<uint8_t, bool>{{7, true}}), {1, 0, 0, 0, 7, 1}},
	};
	for (const Case& c : cases) {
		if (c.written != c.expected) {
			TraceEvent(SevError, "BinaryLayoutDiffers").detail("Case", c.what);
			ASSERT(false);
		}
	}
	co_return Void();
}

TEST_CASE("/flow/serialize/writerGrowth") {
	BinaryWriter writer(Unversioned());
	writer.writeBytes(1);
	ASSERT_EQ(writer.getCapacity(), 480);
	writer.writeBytes(480);
	ASSERT_EQ(writer.getCapacity(), 4064);
	writer.writeBytes(4065 - 481);
	ASSERT_EQ(writer.getCapacity(), 8128);
	BinaryWriter large(Unversioned());
	large.writeBytes(10000);
	ASSERT_EQ(large.getCapacity(), 10000);
	co_return Void();
}

TEST_CASE("/flow/serialize/readerChecks") {
	const uint8_t three[] = {1, 2, 3};
	BinaryReader reader(three, 3, Unversioned());
	TraceEventCapture capture;
	int32_t tooLong;
	ASSERT_EQ(errorCodeOf([&] { reader >> tooLong; }), error_code_serialization_failed);
	ASSERT_EQ(capture.eventsOfType("SerializationFailed").size(), 1u);
	ASSERT_EQ(reader.remaining(), 3); // the failed read moved nothing
	reader.readBytes(3);
	ASSERT(reader.empty());

	// Counts and lengths from storage: negative, beyond the input, or past the size limit.
	auto readAs = [](std::vector<uint8_t> bytes, auto value) {
		return errorCodeOf([&] {
			BinaryReader r(bytes.data(), int(bytes.size()), PresetVersion(currentProtocolVersion()));
			r >> value;
		});
	};
	ASSERT_EQ(readAs({0xFF, 0xFF, 0xFF, 0xFF}, StringRef()), error_code_serialization_failed);
	ASSERT_EQ(readAs({5, 0, 0, 0, 'a'}, std::string()), error_code_serialization_failed);
	ASSERT_EQ(readAs({0xFF, 0xFF, 0xFF, 0x7F}, std::vector<int>()), error_code_serialization_failed);
	ASSERT_EQ(readAs({0xFF, 0xFF, 0xFF, 0xFF}, std::vector<int>()), error_code_serialization_failed);
	// Vectors of fixed-size values: a count within the bytes left whose elements are not.
	ASSERT_EQ(readAs({2, 0, 0, 0, 1, 0, 0, 0}, std::vector<int>()), error_code_serialization_failed);
	ASSERT_EQ(readAs({1, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, std::vector<UID>()),
	          error_code_serialization_failed);
	const std::vector<UID> ids = {UID(1, 2), UID(~0ULL, 3)};
	ASSERT(BinaryReader::fromStringRef<std::vector<UID>>(
	           BinaryWriter::toValue(ids, PresetVersion(currentProtocolVersion())),
	           PresetVersion(currentProtocolVersion())) == ids);
	ASSERT_EQ(readAs({2, 0, 0, 0, 1}, std::map<uint8_t, uint8_t>()), error_code_serialization_failed);
	ASSERT_EQ(readAs({2, 5}, std::variant<int8_t, int8_t>()), error_code_serialization_failed);
	ASSERT_EQ(readAs({0xFF, 0xFF, 0xFF, 0x7F}, VectorRef<Void>()), error_code_serialization_failed);
	// Any flag byte other than 0 means present; a repeated map key keeps its first value.
	ASSERT_EQ(readAs({2, 9}, Optional<uint8_t>()), 0);
	const uint8_t twice[] = {2, 0, 0, 0, 1, 10, 1, 20};
	auto map = BinaryReader::fromStringRef<std::map<uint8_t, uint8_t>>(StringRef(twice, 8),
	                                                                   PresetVersion(currentProtocolVersion()));
	ASSERT(map.size() == 1 && map[1] == 10);
	const uint8_t flagTwo[] = {2, 9};
	ASSERT(BinaryReader::fromStringRef<Optional<uint8_t>>(StringRef(flagTwo, 2), Unversioned()) ==
	       Optional<uint8_t>(9));
	co_return Void();
}

namespace {
// 24 bytes in memory, one byte in the binary form.
struct Wide {
	uint8_t tag = 0;
	uint8_t unused[23] = {};
	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, tag);
	}
};
static_assert(sizeof(Wide) == 24);
} // namespace

TEST_CASE("/flow/serialize/VectorRefLimit") {
	// count * 24 must stay below 100 MiB: 4369066 elements pass, 4369067 fail.
	for (const int count : {4369066, 4369067}) {
		std::vector<uint8_t> bytes(4 + size_t(count));
		std::memcpy(bytes.data(), &count, 4);
		Arena arena;
		VectorRef<Wide> out;
		const int code = errorCodeOf([&] {
			ArenaReader reader(arena, StringRef(bytes.data(), int(bytes.size())),
			                   PresetVersion(currentProtocolVersion()));
			reader >> out;
		});
		ASSERT_EQ(code, count == 4369066 ? 0 : error_code_serialization_failed);
	}
	co_return Void();
}

TEST_CASE("/flow/serialize/lookAhead") {
	BinaryWriter writer(Unversioned());
	writer << int32_t(7) << int32_t(8);
	BinaryReader reader(writer.getData(), writer.getLength(), Unversioned());
	int32_t a, b, again;
	reader.savePosition();
	reader >> a >> b;
	reader.restorePosition();
	reader >> again;
	ASSERT(a == 7 && b == 8 && again == 7);
	ASSERT_EQ(errorCodeOf([&] { reader.restorePosition(); }), error_code_internal_error);
	co_return Void();
}

TEST_CASE("/flow/serialize/unversioned") {
	// Plain numbers and UIDs need no version; a record's fields do.
	BinaryWriter writer(Unversioned());
	writer << int64_t(5) << UID(1, 2);
	const auto back = BinaryReader::fromStringRef<UID>(writer.toValue().substr(8), Unversioned());
	ASSERT(back == UID(1, 2));
	ASSERT_EQ(errorCodeOf([&] { writer << Void(); }), error_code_internal_error);
	co_return Void();
}

namespace {
struct OldRecord {
	int32_t first = 0;
	static constexpr FileIdentifier file_identifier = 9876;
	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, first);
	}
};
struct NewRecord {
	int32_t first = 0;
	int32_t second = 0;
	static constexpr FileIdentifier file_identifier = 9876;
	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, first, second);
	}
};

// Reads N old records back through both readers with _IncludeVersion.
void checkReadsAsOld(const Standalone<StringRef>& stored, size_t n) {
	std::vector<OldRecord> viaBinary;
	BinaryReader binary(stored.begin(), stored.size(), IncludeVersion());
	binary >> viaBinary;
	std::vector<OldRecord> viaArena;
	ArenaReader arena(stored.arena(), stored, IncludeVersion());
	arena >> viaArena;
	for (const auto* records : {&viaBinary, &viaArena}) {
		ASSERT_EQ(records->size(), n);
		for (const OldRecord& r : *records)
			ASSERT_EQ(r.first, 1);
	}
}
} // namespace

TEST_CASE("flow/serialize/Downgrade/WriteOld") {
	const size_t n = deterministicRandom()->uniformInt(1, 101);
	const std::vector<OldRecord> records(n, OldRecord{1});
	checkReadsAsOld(BinaryWriter::toValue(records, IncludeVersion()), n);
	co_return Void();
}

TEST_CASE("flow/serialize/Downgrade/WriteNew") {
	const size_t n = deterministicRandom()->uniformInt(1, 101);
	const std::vector<NewRecord> records(n, NewRecord{1, 2});
	const Standalone<StringRef> stored = ObjectWriter::toValue(records, IncludeVersion());
	uint64_t header;
	std::memcpy(&header, stored.begin(), sizeof(header));
	ASSERT(ProtocolVersion(header).hasObjectFormFlag());
	checkReadsAsOld(stored, n);
	co_return Void();
}

TEST_CASE("/flow/serialize/zeroCopy") {
	// An ArenaReader's strings point into the input and share its arena; a BinaryReader's are
	// copies that its arena keeps.
	const Standalone<StringRef> stored = BinaryWriter::toValue(Standalone<StringRef>("payload"_sr), IncludeVersion());
	Standalone<StringRef> inPlace;
	ArenaReader(stored.arena(), stored, IncludeVersion()) >> inPlace;
	ASSERT(inPlace == "payload"_sr && inPlace.begin() >= stored.begin() && inPlace.end() <= stored.end());
	ASSERT(inPlace.arena().sameArena(stored.arena()));
	const auto copied = BinaryReader::fromStringRef<Standalone<StringRef>>(stored, IncludeVersion());
	ASSERT(copied == "payload"_sr && (copied.end() <= stored.begin() || copied.begin() >= stored.end()));
	co_return Void();
}
