// ExpiringThresholdSample: per-key sampled totals whose contributions expire, with the set of keys
// whose total is at or over a threshold. The process's one, traceEventThrottle, finds trace event
// types that are logged too often. Network thread only.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>

class ExpiringThresholdSample {
public:
	ExpiringThresholdSample(int64_t unitsPerSample, int64_t thresholdLimit)
	    : unitsPerSample(unitsPerSample), thresholdLimit(thresholdLimit) {}

	// Amounts smaller than a unit count as a whole unit with probability |amount| / unit, else
	// not at all; answers what was added.
	int64_t add(const std::string& key, int64_t amount);
	// add, and take the added amount back once expire runs at or after expiration.
	int64_t addExpiring(const std::string& key, int64_t amount, double expiration);
	// Takes back every contribution due at the given time, oldest first.
	void expire(double now);
	bool isOverThreshold(const std::string& key) const { return thresholdCrossedSet.count(key) != 0; }
	int64_t total(const std::string& key) const;

private:
	struct Expiry {
		double time;
		std::string key;
		int64_t amount;
	};

	std::map<std::string, int64_t> sample;
	int64_t unitsPerSample;
	std::deque<Expiry> expiry;
	std::map<std::string, int64_t> thresholdCrossedSet;
	int64_t thresholdLimit;
};

// The process's throttle of trace event types, made when a thread becomes the network thread.
extern ExpiringThresholdSample* traceEventThrottle;
