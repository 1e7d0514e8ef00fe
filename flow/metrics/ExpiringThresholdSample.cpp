// Sampled, expiring per-key totals with their over-threshold set.
#include "flow/metrics/ExpiringThresholdSample.h"

#include <cstdlib>

#include "flow/actor/Assert.h"
#include "flow/actor/DeterministicRandom.h"

ExpiringThresholdSample* traceEventThrottle = nullptr;

int64_t ExpiringThresholdSample::add(const std::string& key, int64_t amount) {
	if (amount == 0) return 0;
	if (std::llabs(amount) < unitsPerSample) {
		if (!(nondeterministicRandom()->uniform01() < double(std::llabs(amount)) / double(unitsPerSample))) return 0;
		amount = amount < 0 ? -unitsPerSample : unitsPerSample;
	}
	int64_t total = (sample[key] += amount);
	if (total >= thresholdLimit) {
		ASSERT((total - amount) < thresholdLimit ? thresholdCrossedSet.count(key) == 0
		                                         : thresholdCrossedSet.count(key) != 0);
		thresholdCrossedSet[key] = total;
	}
	if (total == 0) sample.erase(key);
	return amount;
}

int64_t ExpiringThresholdSample::addExpiring(const std::string& key, int64_t amount, double expiration) {
	int64_t added = add(key, amount);
	if (added != 0) expiry.push_back({expiration, key, -added});
	return added;
}

void ExpiringThresholdSample::expire(double now) {
	while (!expiry.empty() && expiry.front().time <= now) {
		const Expiry& e = expiry.front();
		ASSERT(e.amount != 0);
		int64_t total = (sample[e.key] += e.amount);
		if (total < thresholdLimit && total + std::llabs(e.amount) >= thresholdLimit) {
			auto crossed = thresholdCrossedSet.find(e.key);
			ASSERT(crossed != thresholdCrossedSet.end());
			thresholdCrossedSet.erase(crossed);
		}
		if (total == 0) sample.erase(e.key);
		expiry.pop_front();
	}
}

int64_t ExpiringThresholdSample::total(const std::string& key) const {
	auto it = sample.find(key);
	return it == sample.end() ? 0 : it->second;
}
