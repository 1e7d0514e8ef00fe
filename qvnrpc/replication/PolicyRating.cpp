// Rating how evenly a policy spreads its selections over a set, and the sampled searches for a
// set on which it spreads best. Diagnostics go to standard output by replicationDebugLevel.
#include <cstdio>
#include <map>
#include <set>

#include "flow/actor/Assert.h"
#include "flow/actor/Buggify.h"
#include "qvnrpc/replication/ReplicationUtils.h"

double ratePolicy(Reference<LocalitySet>& localitySet, const Reference<IReplicationPolicy>& policy,
                  unsigned int selections) {
	std::map<std::set<int>, int> resultSets;
	std::map<int, int> entryCounts; // entry id -> distinct result sets holding it
	int distinct = 0;
	std::vector<LocalityEntry> results;
	for (unsigned int i = 0; i < selections; ++i) {
		results.clear();
		if (!policy->selectReplicas(localitySet, results)) {
			printf("Failed to apply policy: %s to %d entries\n", policy->info().c_str(), localitySet->size());
			localitySet->printEntries("rate");
			ASSERT(0);
			continue;
		}
		std::set<int> resultSet;
		for (const LocalityEntry& entry : results)
			resultSet.insert(entry._id);
		if (resultSets[resultSet]++ == 0) {
			++distinct;
			for (const LocalityEntry& entry : results)
				++entryCounts[entry._id];
		}
	}
	if (distinct == 0) return -1.0;

	int mostUsed = -1, largest = 0;
	for (const auto& [id, count] : entryCounts) {
		if (count > largest) {
			largest = count;
			mostUsed = id;
		}
	}
	if (replicationDebugLevel >= 5) {
		printf("Rate entries:\n");
		localitySet->printEntries("rate");
	}
	const double rate = double(largest) / double(distinct);
	if (replicationDebugLevel >= 4) {
		// Selections that all came back empty leave no entry to name.
		const std::string most = mostUsed >= 0 ? localitySet->describeEntry(LocalityEntry(mostUsed)) : "(none)";
		printf("  largest: (%5d) %7.5f  %7d of%7u  %s", largest, rate, distinct, selections, most.c_str());
	}
	return rate;
}

namespace {
// The candidate loop both searches share. `pad` tops a short candidate up to the minimum (false
// ends the search); `invertedComparison` is the search's own fault-injection site.
template <class Pad, class Inverted>
bool searchBestSet(std::vector<LocalityEntry>& bestResults, Reference<LocalitySet>& localitySet,
                   const Reference<IReplicationPolicy>& policy, unsigned int minItems, unsigned int selections,
                   unsigned int candidates, Pad pad, Inverted invertedComparison) {
	double bestRate = -1.0;
	Reference<LocalitySet> bestSet;
	std::vector<LocalityEntry> candidate;
	bool complete = true;
	for (unsigned int i = 0; i < candidates; ++i) {
		candidate.clear();
		if (!policy->selectReplicas(localitySet, candidate)) {
			complete = false;
			break;
		}
		if (replicationDebugLevel >= 6) {
			printf("policy set #%5d:\n", int(i));
			localitySet->printEntries("result", candidate);
		}
		if (candidate.size() < minItems && !pad(candidate)) {
			complete = false;
			break;
		}
		if (replicationDebugLevel >= 5) {
			printf("policy with extras #%5d:\n", int(i));
			localitySet->printEntries("extra ", candidate);
		}
		Reference<LocalitySet> subset = localitySet->subset(candidate);
		const double rate = ratePolicy(subset, policy, selections);
		if (replicationDebugLevel >= 4) printf("   rate: %7.5f\n", rate);
		if (bestRate < 0 || (invertedComparison() ? rate > bestRate : rate < bestRate)) {
			bestResults = candidate;
			bestSet = subset;
			bestRate = rate;
		}
	}
	if (replicationDebugLevel >= 3) {
		printf("BestSet: %7.5f\n", bestRate);
		if (bestRate >= 0) bestSet->printEntries("zone");
	}
	return complete;
}
} // namespace

bool findBestPolicySetByRating(std::vector<LocalityEntry>& bestResults, Reference<LocalitySet>& localitySet,
                               const Reference<IReplicationPolicy>& policy, unsigned int minItems,
                               unsigned int selections, unsigned int candidates) {
	if (replicationDebugLevel >= 4) {
		printf("Finding best from LocalitySet:\n");
		localitySet->printEntries("zone");
	}
	// The candidate is both the results and the exclusions, so new entries are excluded too.
	auto pad = [&](std::vector<LocalityEntry>& candidate) {
		return localitySet->pickRandomEntries(candidate, candidate, int(minItems - candidate.size()));
	};
	return searchBestSet(bestResults, localitySet, policy, minItems, selections, candidates, pad,
	                     [] { return bool(BUGGIFY); });
}

bool findBestUniquePolicySet(std::vector<LocalityEntry>& bestResults, Reference<LocalitySet>& localitySet,
                             const Reference<IReplicationPolicy>& policy, StringRef uniqueKey, unsigned int minItems,
                             unsigned int selections, unsigned int candidates) {
	if (replicationDebugLevel >= 4) {
		printf("Finding best unique from LocalitySet:  %3d\n", localitySet->size());
		localitySet->printEntries("zone");
	}
	auto pad = [&](std::vector<LocalityEntry>& candidate) {
		const int groupKey = localitySet->groupKeyIndexOf(localitySet->keyIndexOf(uniqueKey.printable()));
		std::vector<LocalityEntry> exclusions;
		// Every entry sharing the entry's value; an entry without the key is an internal error.
		auto excludeValueOf = [&](LocalityEntry entry) {
			const int value = localitySet->valueOf(entry, groupKey).get();
			for (const LocalityEntry& other : localitySet->entries()) {
				if (localitySet->valueOf(other, groupKey) == Optional<int>(value)) exclusions.push_back(other);
			}
		};
		for (size_t i = 0; i < candidate.size(); ++i)
			excludeValueOf(candidate[i]);
		if (replicationDebugLevel >= 8) {
			printf("Excluded: %3lu\n", (unsigned long)exclusions.size());
			localitySet->printEntries("exclude ", exclusions);
		}
		while (candidate.size() < minItems && localitySet->pickRandomEntries(candidate, exclusions, 1))
			excludeValueOf(candidate.back());
		if (replicationDebugLevel >= 7) {
			printf("Final:    %3lu\n", (unsigned long)candidate.size());
			localitySet->printEntries("final   ", candidate);
		}
		return true;
	};
	return searchBestSet(bestResults, localitySet, policy, minItems, selections, candidates, pad,
	                     [] { return bool(BUGGIFY); });
}
