// Validating every combination of new localities against a policy (the simulator's kill checks),
// and reducing localities to the attribute keys a policy uses.
#include <algorithm>
#include <cstdio>

#include "flow/actor/Assert.h"
#include "qvnrpc/replication/ReplicationUtils.h"

bool validateAllCombinations(std::vector<LocalityData>& offendingCombo, const LocalityGroup& localityGroup,
                             const Reference<IReplicationPolicy>& policy, const std::vector<LocalityData>& newItems,
                             unsigned int combinationSize, bool checkValid) {
	const size_t n = newItems.size();
	if (n < combinationSize) return false;

	// A private copy: lookups add keys to a set's key map, and the group itself stays unchanged.
	auto working = makeReference<LocalityGroup>(localityGroup);
	Reference<LocalitySet> workingSet = working;
	const std::vector<LocalityEntry> base = working->entries();
	const bool baseValid = policy->validate(base, workingSet);
	if (checkValid != baseValid) return false;
	for (const LocalityData& item : newItems)
		working->addLocality(item);

	std::string mask(combinationSize, '\1');
	mask.resize(n, '\0');
	std::vector<LocalityEntry> results;
	do {
		std::vector<LocalityEntry> also = base;
		for (size_t p = 0; p < n; ++p) {
			if (mask[p]) also.push_back(working->entries()[base.size() + p]);
		}
		results.clear();
		const bool result = policy->selectReplicas(workingSet, also, results);
		ASSERT(result);
		// checkValid: the combination offends when the selection had to add entries; otherwise
		// when the group and the combination already satisfied the policy.
		if (!results.empty() == checkValid) {
			offendingCombo.reserve(std::max<size_t>(offendingCombo.capacity(), combinationSize));
			for (size_t p = 0; p < n; ++p) {
				if (mask[p]) offendingCombo.push_back(newItems[p]);
			}
			if (replicationDebugLevel >= 3) {
				printf("Invalid group\n");
				working->printEntries("zone");
			}
			if (replicationDebugLevel >= 4) {
				printf("Full set\n");
				working->printEntries("zone", base);
			}
			return false;
		}
	} while (mask.size() >= 2 && std::prev_permutation(mask.begin(), mask.end()));
	return true;
}

bool validateAllCombinations(const LocalityGroup& localityGroup, const Reference<IReplicationPolicy>& policy,
                             const std::vector<LocalityData>& newItems, unsigned int combinationSize, bool checkValid) {
	std::vector<LocalityData> offendingCombo;
	return validateAllCombinations(offendingCombo, localityGroup, policy, newItems, combinationSize, checkValid);
}

void restrictLocalityToKeys(const std::set<std::string>& keys, LocalityData* locality) {
	for (auto it = locality->data.begin(); it != locality->data.end();) {
		if (keys.contains(it->first.toString()))
			++it;
		else
			it = locality->data.erase(it);
	}
}

namespace {
std::set<std::string> policyKeys(const Reference<IReplicationPolicy>& policy) {
	std::set<std::string> keys;
	policy->attributeKeys(&keys);
	return keys;
}
} // namespace

void restrictLocalityToPolicy(const Reference<IReplicationPolicy>& policy, LocalityData* locality) {
	if (policy) restrictLocalityToKeys(policyKeys(policy), locality);
}

void restrictLocalitiesToPolicy(Reference<IReplicationPolicy> policy, std::vector<LocalityData>* localities) {
	for (LocalityData& locality : *localities)
		restrictLocalityToPolicy(policy, &locality);
}

void restrictLocalityToPolicyDcAndProcess(const Reference<IReplicationPolicy>& policy, LocalityData* locality) {
	if (!policy) return;
	std::set<std::string> keys = policyKeys(policy);
	keys.insert("dcid");
	keys.insert("processid");
	restrictLocalityToKeys(keys, locality);
}
