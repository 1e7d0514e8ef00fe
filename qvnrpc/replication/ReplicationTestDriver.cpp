// The replication self-test: runs policies (or the best-set search) over a randomly shaped
// synthetic cluster, configured by the REPLICATION_* environment variables, and counts failures.
#include <cstdio>
#include <cstdlib>

#include "flow/actor/DeterministicRandom.h"
#include "flow/util/Optional.h"
#include "qvnrpc/replication/ReplicationUtils.h"

namespace {
// A set variable that holds no number reads 0.
Optional<int> environmentNumber(const char* name) {
	const char* text = std::getenv(name);
	if (!text) return Optional<int>();
	return int(std::strtol(text, nullptr, 10));
}

int environmentNumberOr(const char* name, int otherwise) {
	const Optional<int> value = environmentNumber(name);
	return value.present() ? value.get() : otherwise;
}

LocalityMap<std::string>& serverMap(const Reference<LocalitySet>& servers) {
	return static_cast<LocalityMap<std::string>&>(*servers);
}

template <class T>
void shuffle(std::vector<T>& list) {
	const int n = int(list.size());
	for (int j = 0; j < n; ++j) {
		const int k = deterministicRandom()->uniformInt(j, n);
		if (k != j) std::swap(list[j], list[k]);
	}
}
} // namespace

bool testPolicy(Reference<LocalitySet> servers, const Reference<IReplicationPolicy>& policy,
                const std::vector<LocalityEntry>& including, bool validate) {
	const std::string info = policy->info();
	if (replicationDebugLevel >= 2)
		printf("Policy test:   include:%4lu  policy: %-10s => %s\n", (unsigned long)including.size(),
		       policy->name().c_str(), info.c_str());
	if (replicationDebugLevel >= 3) {
		for (const LocalityEntry& entry : including)
			printf("   also:  %s\n", servers->describeEntry(entry).c_str());
	}

	std::vector<LocalityEntry> entryResults;
	std::vector<std::string*> nameResults;
	const bool solved = serverMap(servers).selectReplicas(policy, including, entryResults, nameResults);
	if (replicationDebugLevel >= 2) {
		printf("%-10s solution:%3lu  policy: %-10s => %s    include:%4lu\n", solved ? "Solved" : "Unsolved",
		       (unsigned long)nameResults.size(), policy->name().c_str(), info.c_str(),
		       (unsigned long)including.size());
	}
	if (replicationDebugLevel >= 3) {
		for (const LocalityEntry& entry : entryResults)
			printf("   item:  %s\n", servers->describeEntry(entry).c_str());
		for (const LocalityEntry& entry : including)
			printf("   also:  %s\n", servers->describeEntry(entry).c_str());
	}

	const bool valid = !validate || policy->validateSolution(solved, entryResults, including, servers);
	if (replicationDebugLevel >= 1) {
		std::string line = info;
		if (!including.empty()) {
			line += " with ";
			for (const LocalityEntry& entry : including)
				line += " " + servers->describeEntry(entry);
		}
		if (nameResults.empty()) {
			line += solved ? " -> None" : " -> No solution";
		} else {
			line += " -> ";
			for (size_t i = 0; i < entryResults.size(); ++i)
				line += " " + *nameResults[i] + "-" + servers->describeEntry(entryResults[i]);
		}
		printf("%-5s:%3d  %s\n", valid ? "Valid" : "Error", 0, line.c_str());
	}
	return valid;
}

bool testPolicy(Reference<LocalitySet> servers, const Reference<IReplicationPolicy>& policy, bool validate) {
	static const std::vector<LocalityEntry> noEntries;
	return testPolicy(servers, policy, noEntries, validate);
}

int testReplication() {
	const int totalTests = environmentNumberOr("REPLICATION_TESTTOTAL", 10000);
	const Optional<int> debugLevel = environmentNumber("REPLICATION_DEBUGLEVEL");
	if (debugLevel.present()) replicationDebugLevel = debugLevel.get();
	const int savedLevel = replicationDebugLevel;
	const int policyTotal = environmentNumberOr("REPLICATION_POLICYTOTAL", 100);
	const Optional<int> policyIndexSetting = environmentNumber("REPLICATION_POLICYINDEX");
	const int policyIndex = policyIndexSetting.present() ? policyIndexSetting.get() : -1;
	const bool stopOnError = environmentNumberOr("REPLICATION_STOPONERROR", 0) > 0;
	int skipTotal = environmentNumberOr("REPLICATION_SKIPTOTAL", 0);
	const bool validate = environmentNumberOr("REPLICATION_VALIDATE", 1) > 0;
	const bool findBest = environmentNumberOr("REPLICATION_FINDBEST", 0) != 0;
	const int rateSample = environmentNumberOr("REPLICATION_RATESAMPLE", 1000);
	const int policySample = environmentNumberOr("REPLICATION_POLICYSAMPLE", 100);
	const int policyMin = environmentNumberOr("REPLICATION_POLICYEXTRA", 2);

	const Reference<IRandom> random = deterministicRandom();
	const int dataCenters = random->uniformInt(1, 5);
	const int zones = random->uniformInt(1, 6);
	const int racks = random->uniformInt(1, 10);
	const int slots = random->uniformInt(1, 10);
	const int extraKeys = random->uniformInt(0, 4);
	const int extraKeyPasses = random->uniformInt(1, 5);
	std::vector<std::string> names;
	Reference<LocalityMap<std::string>> map =
	    createTestLocalityMap(names, dataCenters, zones, racks, slots, extraKeys, extraKeyPasses);
	Reference<LocalitySet> servers = map;
	const int serverCount = servers->size();
	const int maxAlso = serverCount / random->uniformInt(2, 20);

	if (replicationDebugLevel >= 0) printf("Running %d Replication test\n", totalTests);

	std::vector<Reference<IReplicationPolicy>> policies;
	if (policyIndexSetting.present() && policyIndex < 0) {
		if (replicationDebugLevel >= 1) printf("Creating %3d random policies.\n", policyTotal);
		for (int i = 1; i <= policyTotal; ++i) {
			if (replicationDebugLevel >= 1) printf(" (%3d) ", i);
			policies.push_back(createRandomPolicy(servers));
		}
	} else {
		policies = getTestPolicies();
	}
	// A fixed index past the list, or no policy to draw from, fails the run instead of indexing.
	if (policies.empty() || policyIndex >= int(policies.size())) {
		printf("Replication test has no policy %d among %lu policies\n", policyIndex, (unsigned long)policies.size());
		return 1;
	}

	int failures = 0, testsRun = 0;
	std::vector<LocalityEntry> alsoServers, bestSet;
	for (int i = 0; i < totalTests; ++i) {
		if (skipTotal != 0) {
			if (i < skipTotal) {
				replicationDebugLevel = 1;
			} else {
				replicationDebugLevel = savedLevel;
				skipTotal = 0;
			}
		}
		int alsoSize = random->uniformInt(0, serverCount + 1);
		if (alsoSize > maxAlso && random->uniform01() > 0.2) alsoSize = maxAlso;
		if (alsoSize != 0 || alsoServers.empty()) {
			alsoServers = servers->entries();
			shuffle(alsoServers);
			if (alsoSize < serverCount) alsoServers.resize(alsoSize);
		} else {
			alsoServers.clear();
		}
		const int index = policyIndex >= 0 ? policyIndex : random->uniformInt(0, int(policies.size()));
		const Reference<IReplicationPolicy>& policy = policies[index];
		if (replicationDebugLevel >= 1) printf(" #%7d: (%3d) ", i, index);

		++testsRun;
		if (findBest) {
			findBestPolicySet(bestSet, servers, policy, policyMin, rateSample, policySample);
			if (replicationDebugLevel >= 2) {
				printf("BestSet:%4lu entries\n", (unsigned long)bestSet.size());
				for (const LocalityEntry& entry : bestSet)
					printf("   %s: %s\n", "best", servers->describeEntry(entry).c_str());
			}
			if (replicationDebugLevel >= 1)
				printf("%7lu   %s\n", (unsigned long)bestSet.size(), policy->info().c_str());
		} else if (!testPolicy(servers, policy, alsoServers, validate)) {
			++failures;
			if (stopOnError) break;
		}
	}

	if (replicationDebugLevel >= 0)
		printf("Succeeded in completing %d of %d policies\n", testsRun - failures, totalTests);
	if (replicationDebugLevel >= 1 || environmentNumberOr("REPLICATION_REPORTCACHE", 0) > 0) {
		printf("Cache: size:%5lu  mem:%7ldKb  hits:%9llu  misses:%9llu  records:%5lu\n",
		       (unsigned long)servers->cacheSize(), long(servers->memoryUsed() / 1024),
		       (unsigned long long)servers->cacheHitCount(), (unsigned long long)servers->cacheMissCount(),
		       (unsigned long)serverCount);
	}
	return failures;
}
