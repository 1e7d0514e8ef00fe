// The mutation check by fixture: each stored mutation, what it reads back as, whether it is
// marked corrupted, and the exact reasons traced; then the list bounds and the version lists.
#include "qvnclient/keys/StoredMutationList.h"

#include <string>
#include <vector>

#include "flow/serialize/BinaryReader.h"
#include "flow/serialize/BinaryWriter.h"
#include "flow/actor/ErrorCodeOf.h"
#include "flow/trace/TraceEventCapture.h"
#include "flow/actor/UnitTest.h"
#include "qvnclient/keys/SystemValueVersions.h"

namespace {
constexpr uint8_t checksumFlag = MutationRef::ChecksumFlag;
constexpr uint8_t indexFlag = MutationRef::AccumulativeChecksumIndexFlag;

std::string checksumBytes(uint8_t type, const std::string& p1, const std::string& p2) {
	const MutationRef m{MutationRef::Type(type), StringRef(p1), StringRef(p2)};
	const uint32_t crc = m.calculateChecksum();
	return std::string{char(crc), char(crc >> 8), char(crc >> 16), char(crc >> 24)};
}

// A stored list of mutations given as (type byte, param1, param2) in their stored form.
struct StoredMutation {
	uint8_t type;
	std::string param1;
	std::string param2;
};

Value storedList(const std::vector<StoredMutation>& list) {
	BinaryWriter writer(IncludeVersion(systemValueBlobVersion));
	writer << int32_t(list.size());
	for (const auto& m : list)
		writer << m.type << StringRef(m.param1) << StringRef(m.param2);
	return writer.toValue();
}

Standalone<VectorRef<MutationRef>> readList(const Value& value) {
	BinaryReader reader(value.begin(), value.size(), IncludeVersion());
	VectorRef<MutationRef> list;
	readStoredMutations(reader, list);
	return Standalone<VectorRef<MutationRef>>(list, reader.arena());
}
} // namespace

TEST_CASE("/qvnclient/StoredMutationList/mutationCheck") {
	const std::string value = "v";
	const std::string crc = checksumBytes(MutationRef::SetValue, "k", value);
	const std::string badCrc = checksumBytes(MutationRef::SetValue, "k", "w");
	const std::string index = std::string("\x07\x00", 2);
	const std::string keyZero = std::string("k\0", 2);
	const std::string sizeWithIndex = "Param2 size is wrong with both checksum and acs index";
	const std::string sizeWithoutIndex = "Param2 size is wrong with checksum and without acs index";
	const std::string marked = "Mutation has been marked as corrupted";
	const struct {
		StoredMutation stored;
		uint8_t type;
		std::string param1;
		std::string param2;
		bool hasChecksum;
		bool corrupted;
		std::vector<std::string> reasons; // of "MutationRefUnexpectedError", in order
	} fixtures[] = {
	    {{MutationRef::ClearRange, keyZero, ""}, MutationRef::ClearRange, "k", keyZero, false, false, {}},
	    {{MutationRef::ClearRange, "k", ""},
	     MutationRef::ClearRange,
	     "",
	     "k",
	     false,
	     true,
	     // The reason holds a backslash and "x00", which the trace writer escapes.
	     {"Param1 is not end with \\\\x00 for single key clear range", marked}},
	    {{MutationRef::ClearRange, "", ""}, MutationRef::ClearRange, "", "", false, false, {}},
	    {{MutationRef::ClearRange, "a", "b"}, MutationRef::ClearRange, "a", "b", false, false, {}},
	    {{MutationRef::SetValue | checksumFlag | indexFlag, "k", value + crc + index},
	     MutationRef::SetValue,
	     "k",
	     value,
	     true,
	     false,
	     {}},
	    {{MutationRef::SetValue | checksumFlag, "k", value + crc}, MutationRef::SetValue, "k", value, true, false, {}},
	    {{MutationRef::SetValue | checksumFlag, "k", value + badCrc},
	     MutationRef::SetValue,
	     "k",
	     value,
	     true,
	     true,
	     {"Mutation checksum mismatch"}},
	    // Too short for its flags: nothing is taken from outside param2, and the second layout
	    // check reports it again.
	    {{MutationRef::SetValue | checksumFlag, "k", "abc"},
	     MutationRef::SetValue | checksumFlag,
	     "k",
	     "abc",
	     false,
	     true,
	     {sizeWithoutIndex, sizeWithoutIndex, marked}},
	    {{MutationRef::SetValue | checksumFlag | indexFlag, "k", "abcde"},
	     MutationRef::SetValue | checksumFlag | indexFlag,
	     "k",
	     "abcde",
	     false,
	     true,
	     {sizeWithIndex, sizeWithIndex, marked}},
	};
	for (const auto& f : fixtures) {
		TraceEventCapture capture;
		// A clean mutation after the fixture is read whatever happened to the fixture.
		const auto list = readList(storedList({f.stored, {MutationRef::SetValue, "x", "y"}}));
		ASSERT_EQ(list.size(), 2);
		const MutationRef& m = list[0];
		ASSERT_EQ(int(m.type), int(f.type));
		ASSERT(m.param1 == StringRef(f.param1) && m.param2 == StringRef(f.param2));
		ASSERT_EQ(m.checksum.present(), f.hasChecksum);
		ASSERT_EQ(m.corrupted, f.corrupted);
		std::vector<std::string> reasons;
		for (const auto& event : capture.eventsOfType("MutationRefUnexpectedError"))
			reasons.push_back(TraceEventCapture::field(event, "Reason"));
		ASSERT(reasons == f.reasons);
		ASSERT_EQ(capture.eventsOfType("MutationRefCorruptionDetected").size(), size_t(f.corrupted ? 1 : 0));
		ASSERT(!list[1].corrupted && list[1].param2 == "y"_sr);
	}
	co_return Void();
}

TEST_CASE("/qvnclient/StoredMutationList/boundsAndVersions") {
	// An empty list is a zero count.
	const Value empty = storedList({});
	ASSERT(empty.substr(8) == StringRef(std::string(4, '\0')) && readList(empty).size() == 0);

	// Counts above the fixed bound, negative ones and ones the bytes cannot hold are refused.
	for (uint32_t count : {maxStoredMutationCount + 1, uint32_t(-1), 2u}) {
		BinaryWriter writer(IncludeVersion(systemValueBlobVersion));
		writer << count << uint8_t(0) << "k"_sr
		       << "v"_sr;
		ASSERT_EQ(errorCodeOf([&] { readList(writer.toValue()); }), error_code_serialization_failed);
	}
	ASSERT_EQ(maxStoredMutationCount, 2383127u);
	ASSERT_EQ(maxStoredMutationsAndVersionCount, 3276799u);

	// Mutations with their two versions: golden bytes, then read back.
	Standalone<VectorRef<MutationsAndVersionRef>> data;
	MutationRef set(MutationRef::SetValue, "a"_sr, "b"_sr);
	data.pushBackCopy(data.arena(), MutationsAndVersionRef(VectorRef<MutationRef>(&set, 1), 5, 3));
	BinaryWriter writer(IncludeVersion(systemValueBlobVersion));
	writeMutationsAndVersions(writer, data);
	const Value bytes = writer.toValue();
	const std::string golden("\x01\x00\x00\x00"
	                         "\x01\x00\x00\x00"
	                         "\x00\x01\x00\x00\x00"
	                         "a\x01\x00\x00\x00"
	                         "b\x05\x00\x00\x00\x00\x00\x00\x00"
	                         "\x03\x00\x00\x00\x00\x00\x00\x00",
	                         35);
	ASSERT(bytes.substr(8) == StringRef(golden));
	BinaryReader reader(bytes.begin(), bytes.size(), IncludeVersion());
	VectorRef<MutationsAndVersionRef> back;
	readMutationsAndVersions(reader, back);
	ASSERT(back.size() == 1 && back[0].version == 5 && back[0].knownCommittedVersion == 3);
	ASSERT(back[0].mutations.size() == 1 && back[0].mutations[0] == set);

	BinaryWriter tooMany(IncludeVersion(systemValueBlobVersion));
	tooMany << int32_t(maxStoredMutationsAndVersionCount + 1);
	const Value tooManyBytes = tooMany.toValue();
	ASSERT_EQ(errorCodeOf([&] {
		          BinaryReader r(tooManyBytes.begin(), tooManyBytes.size(), IncludeVersion());
		          VectorRef<MutationsAndVersionRef> list;
		          readMutationsAndVersions(r, list);
	          }),
	          error_code_serialization_failed);
	co_return Void();
}
