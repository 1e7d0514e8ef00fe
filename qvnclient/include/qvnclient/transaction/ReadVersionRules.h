// The decisions a transaction makes before asking for a read version: whether the database's
// cached read version may answer, the priority bits of the request's flag word, and whether the
// transaction's tags are throttled. Kept as plain functions over what the database knows, so that
// they can be checked on a virtual clock.
#pragma once

#include <algorithm>
#include <cstdint>
#include <unordered_map>

#include "flow/util/Optional.h"
#include "qvnclient/transaction/TransactionSettings.h"
#include "qvnclient/types/TagSet.h"
#include "qvnclient/types/Version.h"

// The priority bits OR-ed into a read-version request's flags.
uint32_t readVersionPriorityFlags(PriorityClass priority);

// Whether a transaction may take its read version from the database's cache, given the times of
// the last read-version replies that reported ratekeeper throttling at default and at batch
// priority (0: never) and a draw in [0, 1) for the debugging chance.
bool mayUseReadVersionCache(const TransactionSettings& options, double now, double lastDefaultThrottled,
                            double lastBatchThrottled, double draw);

// Whether a cached read version obtained at `cachedAt` still answers at `now`.
bool cachedReadVersionFresh(Version cached, double cachedAt, double now);

// What the transaction's tags decided, given its priority's throttle table.
struct TagThrottleCheck {
	// The longest remaining throttle of the tags; 0 when none is throttled.
	double maxDelay = 0;
	// Whether the last unexpired throttle found was last checked long enough ago to ask anyway.
	bool canRecheck = false;

	bool refuse() const { return maxDelay > 0 && !canRecheck; }
};

// Scans `tags` in order against `throttles`, a map from tag to a throttle with `expiration`,
// `lastCheck` and `throttleDuration(now)`: expired entries are removed; when the request may go
// ahead, every tag still throttled gets `lastCheck` = now.
template <class Throttle>
TagThrottleCheck checkTagThrottles(std::unordered_map<TransactionTag, Throttle>& throttles, const TagSet& tags,
                                   double now, double recheckInterval) {
	TagThrottleCheck check;
	for (const TransactionTagRef& tag : tags) {
		auto found = throttles.find(TransactionTag(tag));
		if (found == throttles.end()) continue;
		if (found->second.expiration <= now) {
			throttles.erase(found);
			continue;
		}
		check.maxDelay = std::max(check.maxDelay, found->second.throttleDuration(now));
		check.canRecheck = now - recheckInterval > found->second.lastCheck;
	}
	if (check.refuse()) return check;
	for (const TransactionTagRef& tag : tags) {
		auto found = throttles.find(TransactionTag(tag));
		if (found != throttles.end()) found->second.lastCheck = now;
	}
	return check;
}

// The throttling cost of a point read of `bytes` bytes of key and value: whole pages, at least one.
uint64_t getReadOperationCost(uint64_t bytes);

// One entry of the database's ring of metadata versions: the metadata version valid at a read
// version.
struct MetadataVersionEntry {
	Version version = invalidVersion;
	Optional<Standalone<StringRef>> metadataVersion;
};

// Finds the entry of `version` in the ring whose newest entry sits at `position` and whose
// entries ascend from the one after it. Null when the ring does not hold the version.
const MetadataVersionEntry* findMetadataVersion(const MetadataVersionEntry* ring, int size, int position,
                                                Version version);
