// Log-range keys and values, UID-prefixed keys, the mutation classifiers, the maintenance zone
// and the three-number record, by example.
#include "qvnclient/keys/MutationLogKeys.h"

#include <string>

#include "flow/trace/TraceEventCapture.h"
#include "flow/actor/UnitTest.h"
#include "flow/actor/ErrorCodeOf.h"
#include "qvnclient/keys/SystemKeys.h"

namespace {
const UID logUid(0x0102030405060708ULL, 0x1112131415161718ULL);

} // namespace

TEST_CASE("/SystemData/logRanges/keys") {
	Key empty = encodeLogRangeKey(""_sr, logUid);
	ASSERT_EQ(empty.size(), 28);
	ASSERT(empty.startsWith("\xff/logRanges/\x08\x07\x06\x05\x04\x03\x02\x01\x18\x17"_sr));
	UID read;
	ASSERT(decodeLogRangeKey(empty, &read).empty() && read == logUid);

	Key withBegin = encodeLogRangeKey("apple"_sr, logUid);
	ASSERT(decodeLogRangeKey(withBegin) == "apple"_sr);

	// The prefix bytes are skipped, not compared; anything shorter than prefix and UID is refused.
	ASSERT(decodeLogRangeKey(StringRef(std::string(28, 'x')), &read).empty());
	TraceEventCapture capture;
	ASSERT_EQ(errorCodeOf([&] { decodeLogRangeKey(empty.substr(0, 27)); }), error_code_internal_error);
	ASSERT_EQ(capture.eventsOfType("InvalidDecodeKey").size(), size_t(1));
	co_return Void();
}

TEST_CASE("/SystemData/logRanges/values") {
	const Key destination = encodeUidPrefixedKey(backupLogKeys.begin, logUid);
	ASSERT_EQ(destination.size(), 24);
	const Value value = encodeLogRangeValue("end"_sr, destination);
	ASSERT_EQ(value.size(), 43);
	ASSERT(value.startsWith("\x01\x00\x01\x62\xb0\x00\x7a\x0e\x03\x00\x00\x00"
	                        "end\x18\x00\x00\x00"_sr));
	ASSERT_EQ(encodeLogRangeValue("end"_sr, StringRef(std::string(23, 'p'))).size(), 42);
	Key prefix;
	ASSERT(decodeLogRangeValue(value, &prefix) == "end"_sr && prefix == destination);
	ASSERT(decodeLogRangeValue(value) == "end"_sr);

	Key untouched = "kept"_sr;
	ASSERT_EQ(errorCodeOf([&] { decodeLogRangeValue(""_sr, &untouched); }), error_code_serialization_failed);
	ASSERT(untouched == "kept"_sr);
	co_return Void();
}

TEST_CASE("/SystemData/uidPrefixedKeys/sortByLittleEndianBytes") {
	// 0x0100 is numerically larger than 0x0001 but its low byte is smaller.
	const Key small = encodeUidPrefixedKey("p/"_sr, UID(0x0100, 7));
	const Key large = encodeUidPrefixedKey("p/"_sr, UID(0x0001, 7));
	ASSERT(small < large);
	ASSERT(small == "p/\x00\x01\x00\x00\x00\x00\x00\x00\x07\x00\x00\x00\x00\x00\x00\x00"_sr);
	co_return Void();
}

TEST_CASE("/SystemData/mutationClassifiers") {
	using M = MutationRef;
	const struct {
		MutationRef m;
		bool targetsBlogBegin, logWrite, checksumWrite;
	} cases[] = {
	    {M(M::SetValue, "\xff\x02/blog/"_sr, "v"_sr), true, true, false},
	    {M(M::CompareAndClear, "\xff\x02/blog/"_sr, "v"_sr), true, true, false},
	    {M(M::ClearRange, "\xff\x02/blog/"_sr, "\xff\x02/blog0"_sr), false, false, false},
	    {M(M::SetValue, "\xff\x02/blog0"_sr, "v"_sr), false, false, false},
	    {M(M::AddValue, "\xff\x02/alog/x"_sr, "v"_sr), false, true, false},
	    {M(M::DebugKey, "\xff\x02/alog/x"_sr, "v"_sr), false, false, false},
	    {M(M::SetValue, "\xff\xff/accumulativeChecksum"_sr, "v"_sr), false, false, true},
	    {M(M::AddValue, "\xff\xff/accumulativeChecksum"_sr, "v"_sr), false, false, false},
	};
	for (const auto& c : cases) {
		ASSERT_EQ(mutationTargetsKey(c.m, backupLogKeys.begin), c.targetsBlogBegin);
		ASSERT_EQ(mutationTargetsLogKeys(c.m), c.logWrite);
		ASSERT_EQ(isAccumulativeChecksumWrite(c.m), c.checksumWrite);
	}
	ASSERT(mutationTargetsKey(M(M::SetValue, ""_sr, ""_sr), ""_sr));
	co_return Void();
}

TEST_CASE("/SystemData/healthyZone") {
	const struct {
		StringRef zone;
		Version end;
		int bytes;
	} cases[] = {{"zone1"_sr, 12345, 25}, {""_sr, 7, 20}, {"IgnoreSSFailures"_sr, -5, 36}};
	for (const auto& c : cases) {
		const Value v = encodeHealthyZoneValue(c.zone, c.end);
		ASSERT_EQ(v.size(), c.bytes);
		auto [zone, end] = decodeHealthyZoneValue(v);
		ASSERT(zone == c.zone && end == c.end);
		ASSERT_EQ(errorCodeOf([&] { decodeHealthyZoneValue(v.substr(0, v.size() - 1)); }),
		          error_code_serialization_failed);
	}
	co_return Void();
}

TEST_CASE("/SystemData/keyWithThreeNumbers") {
	const Key k = encodeKeyWithThreeNumbers(""_sr, 1, 2, 3);
	ASSERT(k == "\x00\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x02\x00\x00\x00\x00\x00\x00\x00"
	            "\x03\x00\x00\x00\x00\x00\x00\x00"_sr);
	auto [text, a, b, c] = decodeKeyWithThreeNumbers(encodeKeyWithThreeNumbers("abc"_sr, 4, 5, 6));
	ASSERT(text == "abc"_sr && a == 4 && b == 5 && c == 6);
	co_return Void();
}
