// Encoding and decoding of throttled-tag keys and values and of tag quotas.
#include "qvnclient/types/TagThrottle.h"

#include <cstring>

#include "flow/actor/Assert.h"
#include "flow/serialize/BinaryReader.h"
#include "flow/trace/Trace.h"
#include "flow/serialize/serialize.h"
#include "qvnclient/knobs/KnobCollections.h"
#include "qvnclient/types/Tuple.h"

Key TagThrottleKey::toKey() const {
	ASSERT(tags.size() > 0);
	ASSERT(tags.size() == 1);
	ASSERT(CLIENT_KNOBS->MAX_TRANSACTION_TAG_LENGTH < 256);
	const int length = tagThrottleKeysPrefix.size() + 2 + int(tags.serializedSize());
	Arena arena(length);
	auto* bytes = new (arena) uint8_t[length];
	std::memcpy(bytes, tagThrottleKeysPrefix.begin(), tagThrottleKeysPrefix.size());
	uint8_t* out = bytes + tagThrottleKeysPrefix.size();
	*out++ = throttleType;
	*out++ = priority;
	for (TransactionTagRef tag : tags) {
		ASSERT(tag.size() <= CLIENT_KNOBS->MAX_TRANSACTION_TAG_LENGTH);
		*out++ = uint8_t(tag.size());
		if (tag.size()) std::memcpy(out, tag.begin(), tag.size());
		out += tag.size();
	}
	return Key(KeyRef(bytes, length), arena);
}

TagThrottleKey TagThrottleKey::fromKey(KeyRef key) {
	const int headerLength = tagThrottleKeysPrefix.size() + 2;
	if (key.size() < headerLength) throw serialization_failed();
	TagThrottleKey result;
	result.throttleType = key[tagThrottleKeysPrefix.size()];
	result.priority = key[tagThrottleKeysPrefix.size() + 1];
	int at = headerLength;
	while (at < key.size()) {
		const int tagLength = key[at++];
		if (tagLength > key.size() - at) throw serialization_failed();
		result.tags.addTag(key.substr(at, tagLength));
		at += tagLength;
	}
	return result;
}

template <class Ar>
void TagThrottleValue::serialize(Ar& ar) {
	const uint64_t version = ar.protocolVersion().plainVersion();
	if (version >= 0x0E7A00B070010001ULL) {
		serializer(ar, rate, expirationTime, initialDuration, reason);
	} else if ((version & ~0xFFFFULL) >= 0x0E7A00B063010000ULL) {
		serializer(ar, rate, expirationTime, initialDuration);
		reason = 0;
	} else {
		serializer(ar);
	}
}

TagThrottleValue TagThrottleValue::fromValue(ValueRef value) {
	return BinaryReader::fromStringRef<TagThrottleValue>(value, IncludeVersion());
}

Value TagQuotaValue::toValue() const {
	return makeTuple(reservedQuota, totalQuota).pack();
}

TagQuotaValue TagQuotaValue::fromValue(ValueRef value) {
	const Tuple tuple = Tuple::unpack(value);
	if (tuple.size() != 2) throw invalid_throttle_quota_value();
	TagQuotaValue quota;
	try {
		quota.reservedQuota = tuple.getInt(0);
		quota.totalQuota = tuple.getInt(1);
	} catch (Error& e) {
		TraceEvent(SevWarnAlways, "TagQuotaValueFailedToDeserialize").error(e);
		throw invalid_throttle_quota_value();
	}
	if (!quota.isValid()) {
		TraceEvent(SevWarnAlways, "TagQuotaValueInvalidQuotas")
		    .detail("ReservedQuota", quota.reservedQuota)
		    .detail("TotalQuota", quota.totalQuota);
		throw invalid_throttle_quota_value();
	}
	return quota;
}

Key getTagQuotaKey(TransactionTagRef tag) {
	Arena arena(tagQuotaPrefix.size() + tag.size());
	return Key(tag.withPrefix(tagQuotaPrefix, arena), arena);
}
