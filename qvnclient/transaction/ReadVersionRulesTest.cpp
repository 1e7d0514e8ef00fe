// Read-version decisions by example, on a virtual clock: the cache, the cool-down after
// throttling, the tags that refuse a request, and the metadata-version ring.
#include "qvnclient/transaction/ReadVersionRules.h"

#include <vector>

#include "flow/actor/ErrorCodeOf.h"
#include "flow/actor/UnitTest.h"

namespace {

struct FakeThrottle {
	double expiration = 0;
	double lastCheck = 0;
	double duration = 0;
	double throttleDuration(double) const { return duration; }
};

TransactionSettings settings(PriorityClass priority, bool useCache, bool skipCache = false) {
	TransactionSettings s;
	s.priority = priority;
	s.useGrvCache = useCache;
	s.skipGrvCache = skipCache;
	return s;
}

} // namespace

TEST_CASE("/qvnclient/ReadVersionRules/cache") {
	struct Row {
		TransactionSettings options;
		double now, lastDefault, lastBatch;
		bool allowed;
	};
	const std::vector<Row> rows = {
		{ settings(PriorityClass::Default, true), 100, 0, 0, true },
		{ settings(PriorityClass::Default, false), 100, 0, 0, false },
		{ settings(PriorityClass::Default, true, true), 100, 0, 0, false },
		// The cool-down after a throttled reply at the transaction's own priority.
		{ settings(PriorityClass::Default, true), 100, 70, 0, false },
		{ settings(PriorityClass::Default, true), 100, 39, 0, true },
		{ settings(PriorityClass::Default, true), 100, 0, 70, true },
		{ settings(PriorityClass::Batch, true), 100, 0, 70, false },
		{ settings(PriorityClass::Batch, true), 100, 70, 0, true },
		{ settings(PriorityClass::Immediate, true), 100, 99, 99, true },
	};
	for (const Row& row : rows)
		ASSERT_EQ(mayUseReadVersionCache(row.options, row.now, row.lastDefault, row.lastBatch, 0.5), row.allowed);

	ASSERT(cachedReadVersionFresh(10, 100.0, 100.05));
	ASSERT(!cachedReadVersionFresh(10, 100.0, 100.2));
	ASSERT(!cachedReadVersionFresh(0, 100.0, 100.0));

	ASSERT_EQ(readVersionPriorityFlags(PriorityClass::Batch), 0x1000000u);
	ASSERT_EQ(readVersionPriorityFlags(PriorityClass::Default), 0x8000000u);
	ASSERT_EQ(readVersionPriorityFlags(PriorityClass::Immediate), 0xF000000u);
	ASSERT_EQ(errorCodeOf([] { readVersionPriorityFlags(PriorityClass(3)); }), error_code_internal_error);
	co_return Void();
}

TEST_CASE("/qvnclient/ReadVersionRules/tagThrottles") {
	const double now = 1000;
	TagSet both, first;
	both.addTag("a"_sr);
	both.addTag("b"_sr);
	first.addTag("a"_sr);
	{
		// The first tag was checked 10 s ago, the second just now: the last found decides.
		std::unordered_map<TransactionTag, FakeThrottle> throttles;
		throttles[TransactionTag("a"_sr)] = { now + 5, now - 10, 1.0 };
		throttles[TransactionTag("b"_sr)] = { now + 5, now, 2.0 };
		const TagThrottleCheck check = checkTagThrottles(throttles, both, now, 5.0);
		ASSERT(check.refuse() && check.maxDelay == 2.0);
		ASSERT(throttles[TransactionTag("a"_sr)].lastCheck == now - 10);

		const TagThrottleCheck alone = checkTagThrottles(throttles, first, now, 5.0);
		ASSERT(!alone.refuse() && alone.maxDelay == 1.0);
		ASSERT(throttles[TransactionTag("a"_sr)].lastCheck == now);
	}
	{
		// An expired throttle is removed on first sight and refuses nothing.
		std::unordered_map<TransactionTag, FakeThrottle> throttles;
		throttles[TransactionTag("a"_sr)] = { now, now, 3.0 };
		const TagThrottleCheck check = checkTagThrottles(throttles, both, now, 5.0);
		ASSERT(!check.refuse() && check.maxDelay == 0 && throttles.empty());
	}
	co_return Void();
}

TEST_CASE("/qvnclient/ReadVersionRules/readCostAndMetadataRing") {
	ASSERT_EQ(getReadOperationCost(0), uint64_t(4096));
	ASSERT_EQ(getReadOperationCost(10 + 4086), uint64_t(4096));
	ASSERT_EQ(getReadOperationCost(10 + 4087), uint64_t(8192));

	// A ring of 8 whose newest entry sits at position 2: versions ascend from position 3.
	std::vector<MetadataVersionEntry> ring(8);
	const Version versions[8] = { 70, 80, 90, 20, 30, 40, 50, 60 };
	for (int i = 0; i < 8; ++i) {
		ring[i].version = versions[i];
		ring[i].metadataVersion = Standalone<StringRef>(StringRef(std::to_string(versions[i])));
	}
	for (Version v : versions) {
		const MetadataVersionEntry* found = findMetadataVersion(ring.data(), 8, 2, v);
		ASSERT(found && found->version == v && found->metadataVersion.get() == StringRef(std::to_string(v)));
	}
	for (Version v : { 10, 25, 65, 95 })
		ASSERT(findMetadataVersion(ring.data(), 8, 2, v) == nullptr);
	// A ring not filled yet: the unused entries hold the invalid version.
	std::vector<MetadataVersionEntry> young(4);
	young[0].version = 5;
	ASSERT(findMetadataVersion(young.data(), 4, 0, 5) == &young[0]);
	ASSERT(findMetadataVersion(young.data(), 4, 0, 6) == nullptr);
	co_return Void();
}
