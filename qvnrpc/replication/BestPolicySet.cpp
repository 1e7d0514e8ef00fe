// The entry point of the best-set search: direct answers for One and for an Across over One on
// "zoneid" (entries taken from the zones in turn), the sampled search for everything else.
#include <algorithm>
#include <map>
#include <set>

#include "flow/actor/Assert.h"
#include "flow/actor/DeterministicRandom.h"
#include "flow/net/Network.h"
#include "flow/trace/Trace.h"
#include "qvnrpc/replication/ReplicationUtils.h"

namespace {
bool simulated() {
	return g_network && g_network->isSimulated();
}

// For j from the front, swap j with a uniform draw from [j, n).
template <class Swap>
void shuffleWith(int n, Swap swap) {
	for (int j = 0; j < n; ++j) {
		const int k = deterministicRandom()->uniformInt(j, n);
		if (k != j) swap(j, k);
	}
}

int zoneGroupKey(LocalitySet& localitySet) {
	return localitySet.groupKeyIndexOf(localitySet.keyIndexOf("zoneid"));
}
} // namespace

bool selectSpreadAcrossZones(int requiredZones, Reference<LocalitySet>& localitySet,
                             std::vector<LocalityEntry>& results, int minItems) {
	const int localKey = localitySet->keyIndexOf("zoneid");
	const auto& valuesByKey = localitySet->keyValueArray();
	const int uniqueValueCount = localKey < int(valuesByKey.size()) ? int(valuesByKey[localKey].size()) : 0;
	if (uniqueValueCount < requiredZones) return false;

	const int groupKey = localitySet->groupKeyIndexOf(localKey);
	const std::vector<LocalityEntry>& mutableEntries = localitySet->mutableEntries();
	std::map<int, std::vector<int>> positionsByZone;
	for (int i = 0; i < int(mutableEntries.size()); ++i) {
		const Optional<int> zone = localitySet->valueOf(mutableEntries[i], groupKey);
		if (zone.present()) positionsByZone[zone.get()].push_back(i);
	}
	const auto& entries = positionsByZone;
	ASSERT(!simulated() || (uniqueValueCount == int(entries.size())));

	std::vector<std::vector<int>> groups;
	size_t positionsLeft = 0;
	for (auto& [zone, positions] : positionsByZone) {
		positionsLeft += positions.size();
		groups.push_back(std::move(positions));
	}
	shuffleWith(int(groups.size()), [&](int a, int b) { std::swap(groups[a], groups[b]); });

	// Round the zones until enough are taken; stop once every zone is used up.
	const size_t target = size_t(std::max(std::max(requiredZones, minItems), 0));
	for (size_t g = 0; results.size() < target && positionsLeft > 0; g = (g + 1) % groups.size()) {
		if (groups[g].empty()) continue;
		results.push_back(mutableEntries[groups[g].back()]);
		groups[g].pop_back();
		--positionsLeft;
	}
	return true;
}

int mostUsedZoneCount(Reference<LocalitySet>& localitySet, const std::vector<LocalityEntry>& entries) {
	const int groupKey = zoneGroupKey(*localitySet);
	std::map<int, int> countByZone;
	int largest = 0;
	for (const LocalityEntry& entry : entries)
		largest = std::max(largest, ++countByZone[localitySet->valueOf(entry, groupKey).get()]);
	return largest;
}

bool findBestPolicySet(std::vector<LocalityEntry>& bestResults, Reference<LocalitySet>& localitySet,
                       const Reference<IReplicationPolicy>& policy, unsigned int minItems, unsigned int selections,
                       unsigned int candidates) {
	if (policy->name() == "One") {
		shuffleWith(localitySet->size(), [&](int a, int b) { localitySet->swapMutableEntries(a, b); });
		const std::vector<LocalityEntry>& shuffled = localitySet->mutableEntries();
		const size_t count = minItems == 0 ? shuffled.size() : std::min<size_t>(minItems, shuffled.size());
		bestResults.insert(bestResults.end(), shuffled.begin(), shuffled.begin() + count);
		return true;
	}
	if (policy->name() == "Across") {
		const auto* across = static_cast<const PolicyAcross*>(policy.getPtr());
		std::set<std::string> keys;
		policy->attributeKeys(&keys);
		if (across->_subPolicy->name() == "One" && keys.size() == 1 && *keys.begin() == "zoneid") {
			if (!selectSpreadAcrossZones(across->_replicaCount, localitySet, bestResults, int(minItems))) return false;
			if (simulated()) {
				// The zone walk must spread at least as well as the sampled search.
				std::vector<LocalityEntry> oldBest;
				if (findBestPolicySetByRating(oldBest, localitySet, policy, minItems, selections, candidates)) {
					ASSERT(mostUsedZoneCount(localitySet, bestResults) <= mostUsedZoneCount(localitySet, oldBest));
				} else {
					TraceEvent(SevError, "FBPSMissmatch").detail("Policy", policy->info());
				}
			}
			return true;
		}
	}
	return findBestPolicySetByRating(bestResults, localitySet, policy, minItems, selections, candidates);
}
