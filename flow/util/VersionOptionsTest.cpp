// Tests of the version checks: the bounds of a version header (with the object-form flag), the
// object form it selects, and preset versions.
#include "flow/util/VersionOptions.h"

#include <cstring>
#include <string>
#include <vector>

#include "flow/serialize/BinaryReader.h"
#include "flow/serialize/BinaryWriter.h"
#include "flow/trace/TraceEventCapture.h"
#include "flow/actor/UnitTest.h"

TEST_CASE("/flow/serialize/versionHeader") {
	struct Case {
		uint64_t header;
		const char* rejection; // the event, or null when accepted
		const char* severity;
	};
	const Case cases[] = {
	    {0, "InvalidSerializationVersion", "30"},
	    {0x0E7A00A200060000ULL, "InvalidSerializationVersion", "30"},
	    {0x1E7A00A200060000ULL, "InvalidSerializationVersion", "30"},
	    {0x0E7A00A200060001ULL, nullptr, nullptr},
	    {0x0E7A00B074FFFFFFULL, nullptr, nullptr},
	    {0x1E7A00B073000000ULL, nullptr, nullptr},
	    {0x0E7A00B075000000ULL, "FutureProtocolVersion", "40"},
	    {0xFE7A00B075000000ULL, "FutureProtocolVersion", "40"},
	};
	for (const Case& c : cases) {
		TraceEventCapture capture;
		int code = 0;
		ProtocolVersion read;
		try {
			BinaryReader reader(&c.header, sizeof(c.header), IncludeVersion());
			read = reader.protocolVersion();
		} catch (...) {
			Error e = currentError();
			code = e.code();
		}
		if (!c.rejection) {
			ASSERT_EQ(code, 0);
			ASSERT_EQ(read.version(), c.header);
			continue;
		}
		ASSERT_EQ(code, error_code_incompatible_protocol_version);
		const auto events = capture.eventsOfType(c.rejection);
		ASSERT_EQ(events.size(), 1u);
		char hex[17];
		std::snprintf(hex, sizeof(hex), "%llx", (unsigned long long)c.header);
		ASSERT_EQ(events[0].valueOf("Version"), std::string(hex));
		ASSERT_EQ(events[0].valueOf("Severity"), std::string(c.severity));
		ASSERT_EQ(events[0].valueOf("ErrorCode"), std::to_string(error_code_incompatible_protocol_version));
	}
	co_return Void();
}

namespace {
struct Tagged {
	int32_t value = 0;
	static constexpr FileIdentifier file_identifier = 5555;
	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, value);
	}
};
} // namespace

TEST_CASE("/flow/serialize/objectFormFlag") {
	// With the flag, a file-identified value is read as the message after the header, and the
	// binary position stays; without it, the same read takes the binary form.
	const Standalone<StringRef> object = ObjectWriter::toValue(Tagged{41}, IncludeVersion());
	BinaryReader flagged(object.begin(), object.size(), IncludeVersion());
	Tagged first, second;
	flagged >> first >> second;
	ASSERT(first.value == 41 && second.value == 41);
	ASSERT_EQ(flagged.remaining(), object.size() - 8);

	const Standalone<StringRef> binary = BinaryWriter::toValue(Tagged{42}, IncludeVersion());
	BinaryReader plain(binary.begin(), binary.size(), IncludeVersion());
	Tagged third;
	plain >> third;
	ASSERT(third.value == 42 && plain.empty());
	co_return Void();
}

TEST_CASE("/flow/serialize/presetVersion") {
	TraceEventCapture capture;
	int code = 0;
	try {
		PresetVersion(ProtocolVersion(0x0E7A00A200060000ULL));
	} catch (...) {
		Error e = currentError();
		code = e.code();
	}
	ASSERT_EQ(code, error_code_serialization_failed);
	ASSERT_EQ(capture.eventsOfType("SerializationFailed").size(), 1u);
	ASSERT(PresetVersion(currentProtocolVersion()).version == currentProtocolVersion());
	co_return Void();
}
