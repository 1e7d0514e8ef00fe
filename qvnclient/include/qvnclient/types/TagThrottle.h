// The stored forms of tag throttling: the key and value of one throttled tag under
// "\xff\x02/throttledTags/tag/", and a tag's quota under "\xff/tagQuota/".
#pragma once

#include <cstdint>

#include "qvnclient/types/KeyRange.h"
#include "qvnclient/keys/SystemKeys.h"
#include "qvnclient/types/TagSet.h"

struct TagThrottleKey {
	TagSet tags;
	uint8_t throttleType = 0;
	// A transaction priority code.
	uint8_t priority = 0;

	TagThrottleKey() = default;
	TagThrottleKey(TagSet tags, uint8_t throttleType, uint8_t priority)
	    : tags(std::move(tags)), throttleType(throttleType), priority(priority) {}

	// The prefix, the type and priority bytes, then the one tag length-prefixed.
	Key toKey() const;
	// Tags go through addTag, so its limits apply; a record running past the key throws
	// serialization_failed.
	static TagThrottleKey fromKey(KeyRef key);
};

// The stored state of one throttle; read, not interpreted, here.
struct TagThrottleValue {
	double rate = 0;
	double expirationTime = 0;
	double initialDuration = 0;
	uint8_t reason = 0;

	// A versioned binary value whose fields depend on its version.
	static TagThrottleValue fromValue(ValueRef value);

	template <class Ar>
	void serialize(Ar& ar);
};

struct TagQuotaValue {
	int64_t reservedQuota = 0;
	int64_t totalQuota = 0;

	bool isValid() const { return reservedQuota >= 0 && totalQuota >= reservedQuota; }
	// The tuple (reservedQuota, totalQuota).
	Value toValue() const;
	// Throws invalid_throttle_quota_value for a tuple of other than two integers or an invalid pair.
	static TagQuotaValue fromValue(ValueRef value);
};

// "\xff/tagQuota/" followed by the tag.
Key getTagQuotaKey(TransactionTagRef tag);
