// Mutation text and the checksum fields carried at the end of param2.
#include "qvnclient/types/Mutation.h"

#include "flow/trace/TraceEventCapture.h"
#include "flow/actor/UnitTest.h"

TEST_CASE("/qvnclient/Mutation/textAndChecksum") {
	MutationRef set(MutationRef::SetValue, "k"_sr, "v\x01"_sr);
	ASSERT_EQ(set.toString(), std::string("code: SetValue param1: k param2: v\\x01"));
	ASSERT_EQ(std::string(MutationRef::typeName(23)), std::string("Encrypted"));
	ASSERT_EQ(std::string(MutationRef::typeName(24)), std::string("Unset"));
	ASSERT_EQ(std::string(MutationRef::typeName(MutationRef::ChecksumFlag | 1)), std::string("ClearRange"));

	set.populateChecksum();
	ASSERT(set.checksum.present() && set.validateChecksum());
	ASSERT(set.toString().starts_with("checksum: "));

	// The wire form: value, checksum (4 bytes), index (2 bytes), both flagged in the type.
	const uint32_t crc = set.checksum.get();
	uint8_t wire[] = {'v', 1, uint8_t(crc), uint8_t(crc >> 8), uint8_t(crc >> 16), uint8_t(crc >> 24), 7, 0};
	MutationRef received(MutationRef::Type(MutationRef::SetValue | MutationRef::ChecksumFlag |
	                                       MutationRef::AccumulativeChecksumIndexFlag),
	                     "k"_sr, StringRef(wire, sizeof(wire)));
	ASSERT(received.checkParam2Layout());
	received.offloadAccumulativeChecksumIndex();
	received.offloadChecksum();
	ASSERT(received.type == MutationRef::SetValue && received.param2 == "v\x01"_sr);
	ASSERT(received.accumulativeChecksumIndex.get() == 7 && received.checksum.get() == crc);
	ASSERT(received.validateChecksum());

	TraceEventCapture capture;
	MutationRef tampered = received;
	tampered.param2 = "w\x01"_sr;
	ASSERT(!tampered.validateChecksum());
	MutationRef tooShort(MutationRef::Type(MutationRef::SetValue | MutationRef::ChecksumFlag), "k"_sr, "abc"_sr);
	ASSERT(!tooShort.checkParam2Layout() && tooShort.corrupted && !tooShort.validateChecksum());
	ASSERT_EQ(capture.eventsOfType("MutationRefUnexpectedError").size(), size_t(3));
	co_return Void();
}
