// Tag sets and the stored throttle and quota forms by example.
#include "qvnclient/types/TagSet.h"

#include "flow/serialize/BinaryWriter.h"
#include "flow/trace/TraceEventCapture.h"
#include "flow/actor/UnitTest.h"
#include "flow/actor/ErrorCodeOf.h"
#include "qvnclient/types/TagThrottle.h"
#include "qvnclient/types/Tuple.h"

TEST_CASE("TagSet/toString") {
	TagSet tags;
	tags.addTag("a"_sr);
	ASSERT_EQ(tags.toString(), std::string("tag `a'"));
	ASSERT_EQ(tags.toString(Capitalize::True), std::string("Tag `a'"));
	tags.addTag("a"_sr);
	ASSERT_EQ(tags.size(), size_t(1));
	tags.addTag("b"_sr);
	ASSERT_EQ(tags.toString(), std::string("tags (`a', `b')"));
	ASSERT_EQ(tags.toString(Capitalize::True), std::string("Tags (`a', `b')"));
	ASSERT_EQ(errorCodeOf([] { TagSet().toString(); }), error_code_internal_error);
	co_return Void();
}

TEST_CASE("/qvnclient/TagSet/limits") {
	TagSet tags;
	tags.addTag(StringRef(std::string(255, 'x')));
	ASSERT_EQ(errorCodeOf([&] { tags.addTag(StringRef(std::string(256, 'y'))); }), error_code_tag_too_long);
	for (const char* t : {"b", "c", "d", "e"})
		tags.addTag(StringRef(std::string_view(t)));
	ASSERT_EQ(tags.size(), size_t(5));
	ASSERT_EQ(errorCodeOf([&] { tags.addTag("f"_sr); }), error_code_too_many_tags);
	ASSERT_EQ(errorCodeOf([&] { tags.addTag("b"_sr); }), error_code_too_many_tags);
	// Length is checked before the count.
	ASSERT_EQ(errorCodeOf([&] { tags.addTag(StringRef(std::string(256, 'y'))); }), error_code_tag_too_long);
	ASSERT_EQ(tags.size(), size_t(5));
	co_return Void();
}

TEST_CASE("/qvnclient/TagSet/messageForm") {
	TagSet tags;
	for (StringRef t : {"a"_sr, "bc"_sr, "a"_sr})
		tags.addTag(t);
	ASSERT(tags.size() == 2 && tags.totalBytes() == 3);
	uint8_t out[5];
	ASSERT_EQ(tags.serializedSize(), 5u);
	tags.writeTo(out);
	ASSERT(StringRef(out, 5) == "\x01"
	                            "a\x02"
	                            "bc"_sr);
	TagSet back = TagSet::readFrom(out, 5, Arena());
	ASSERT(back.size() == 2 && *back.begin() == "a"_sr && *(back.begin() + 1) == "bc"_sr && back.totalBytes() == 3);
	// A record promising more bytes than are left is refused, never read.
	ASSERT_EQ(errorCodeOf([&] { TagSet::readFrom(out, 4, Arena()); }), error_code_internal_error);
	co_return Void();
}

TEST_CASE("/qvnclient/TagThrottle/keysAndValues") {
	TagSet ab;
	ab.addTag("ab"_sr);
	const Key key = TagThrottleKey(ab, 1, 0).toKey();
	ASSERT(key == "\xff\x02/throttledTags/tag/\x01\x00\x02"
	              "ab"_sr);
	TagThrottleKey parsed = TagThrottleKey::fromKey(key);
	ASSERT(parsed.throttleType == 1 && parsed.priority == 0 && parsed.tags.size() == 1 &&
	       *parsed.tags.begin() == "ab"_sr);
	for (StringRef bad : {"\xff\x02/throttledTags/tag/\x01\x00\x03"
	                      "ab"_sr,
	                      "\xff\x02/throttledTags/tag/\x01"_sr})
		ASSERT_EQ(errorCodeOf([&] { TagThrottleKey::fromKey(bad); }), error_code_serialization_failed);

	// A value written before the reason existed reads with reason 0.
	BinaryWriter writer(Unversioned());
	writer << uint64_t(0x0E7A00B063010000ULL) << 1.5 << 2.5 << 3.5;
	TagThrottleValue value = TagThrottleValue::fromValue(writer.toValue());
	ASSERT(value.rate == 1.5 && value.expirationTime == 2.5 && value.initialDuration == 3.5 && value.reason == 0);

	ASSERT(getTagQuotaKey("x"_sr) == "\xff/tagQuota/x"_sr);
	co_return Void();
}

TEST_CASE("/qvnclient/TagThrottle/quota") {
	const Value packed = TagQuotaValue{10, 20}.toValue();
	ASSERT(packed == "\x15\x0a\x15\x14"_sr);
	TagQuotaValue quota = TagQuotaValue::fromValue(packed);
	ASSERT(quota.reservedQuota == 10 && quota.totalQuota == 20);

	struct Case {
		Value value;
		const char* traced;
	};
	const Case cases[] = {
	    {makeTuple(-1, 5).pack(), "TagQuotaValueInvalidQuotas"},
	    {makeTuple(6, 5).pack(), "TagQuotaValueInvalidQuotas"},
	    {makeTuple(1, 2, 3).pack(), nullptr},
	    {makeTuple(1, "b"_sr).pack(), "TagQuotaValueFailedToDeserialize"},
	};
	for (const Case& c : cases) {
		TraceEventCapture capture;
		ASSERT_EQ(errorCodeOf([&] { TagQuotaValue::fromValue(c.value); }), error_code_invalid_throttle_quota_value);
		for (const char* type : {"TagQuotaValueInvalidQuotas", "TagQuotaValueFailedToDeserialize"})
			ASSERT_EQ(capture.eventsOfType(type).size(), size_t(c.traced && std::string(c.traced) == type ? 1 : 0));
	}
	co_return Void();
}
