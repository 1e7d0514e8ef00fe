// The replication utilities: rating how evenly a policy spreads its choices and searching for a
// well-spread set of entries, validating every combination of new localities against a policy,
// reducing localities to a policy's keys, and the synthetic servers, policies and driver of the
// replication self-test. All synchronous; every random draw comes from deterministicRandom() in
// a fixed order, so a seed repeats a run exactly.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "flow/memory/StringRef.h"
#include "qvnrpc/replication/LocalityMap.h"
#include "qvnrpc/replication/ReplicationPolicy.h"

// The share of distinct selections that hold the most chosen entry, over `selections` runs of
// the policy on the set; -1 when nothing was counted. A failed selection is an internal error.
double ratePolicy(Reference<LocalitySet>& localitySet, const Reference<IReplicationPolicy>& policy,
                  unsigned int selections);

// Draws `candidates` selections padded with random entries to `minItems`, rates each on its own
// subset and keeps the lowest rate in bestResults (replaced, not appended). False when a
// selection or the padding failed; bestResults then holds the best rated before that.
bool findBestPolicySetByRating(std::vector<LocalityEntry>& bestResults, Reference<LocalitySet>& localitySet,
                               const Reference<IReplicationPolicy>& policy, unsigned int minItems,
                               unsigned int selections, unsigned int candidates);
// The same, padding only with entries whose value for `uniqueKey` no candidate entry holds yet.
bool findBestUniquePolicySet(std::vector<LocalityEntry>& bestResults, Reference<LocalitySet>& localitySet,
                             const Reference<IReplicationPolicy>& policy, StringRef uniqueKey, unsigned int minItems,
                             unsigned int selections, unsigned int candidates);

// One answers with a random prefix of the set and an Across over One on "zoneid" by spreading
// over the zones (both append to bestResults); every other policy takes the sampled search.
bool findBestPolicySet(std::vector<LocalityEntry>& bestResults, Reference<LocalitySet>& localitySet,
                       const Reference<IReplicationPolicy>& policy, unsigned int minItems, unsigned int selections,
                       unsigned int candidates);
// Appends entries taken from the zones in turn until results hold max(requiredZones, minItems)
// or every zone is used up (then it stops and still succeeds); false, results untouched, when
// the set has fewer than requiredZones zones.
bool selectSpreadAcrossZones(int requiredZones, Reference<LocalitySet>& localitySet,
                             std::vector<LocalityEntry>& results, int minItems);
// The most entries of the list that share one zone; 0 for an empty list.
int mostUsedZoneCount(Reference<LocalitySet>& localitySet, const std::vector<LocalityEntry>& entries);

// Whether every way of adding `combinationSize` of the new localities to the group is satisfied
// by the group plus that combination alone (checkValid), or none of them is (!checkValid). The
// first offending combination's localities are appended to offendingCombo. False also when the
// inputs do not qualify (offendingCombo untouched).
bool validateAllCombinations(std::vector<LocalityData>& offendingCombo, const LocalityGroup& localityGroup,
                             const Reference<IReplicationPolicy>& policy, const std::vector<LocalityData>& newItems,
                             unsigned int combinationSize, bool checkValid);
bool validateAllCombinations(const LocalityGroup& localityGroup, const Reference<IReplicationPolicy>& policy,
                             const std::vector<LocalityData>& newItems, unsigned int combinationSize, bool checkValid);

// Erase the attributes whose keys are not kept; an empty policy keeps everything.
void restrictLocalityToKeys(const std::set<std::string>& keys, LocalityData* locality);
void restrictLocalityToPolicy(const Reference<IReplicationPolicy>& policy, LocalityData* locality);
void restrictLocalitiesToPolicy(Reference<IReplicationPolicy> policy, std::vector<LocalityData>* localities);
// Also keeps "dcid" and "processid".
void restrictLocalityToPolicyDcAndProcess(const Reference<IReplicationPolicy>& policy, LocalityData* locality);

// Servers in data centres, zones, racks and slots, each named by indexToLetters of its number;
// the map's objects point into `names`, reserved here to the final count.
Reference<LocalityMap<std::string>> createTestLocalityMap(std::vector<std::string>& names, int dataCenters, int zones,
                                                          int racks, int slots, int extraKeys, int extraKeyPasses);
// Base-26 capital letters, least significant first: 0 is A, 26 is AB.
std::string indexToLetters(int index);
// The fixed table of 26 test policies, built once.
std::vector<Reference<IReplicationPolicy>>& getTestPolicies();
// A random nest of Across policies over One on the set's keys.
Reference<IReplicationPolicy> createRandomPolicy(Reference<LocalitySet> localitySet);

// Runs the policy over the servers with the also-entries; with `validate` checks the outcome.
bool testPolicy(Reference<LocalitySet> servers, const Reference<IReplicationPolicy>& policy,
                const std::vector<LocalityEntry>& including, bool validate);
bool testPolicy(Reference<LocalitySet> servers, const Reference<IReplicationPolicy>& policy, bool validate);
// The self-test driver, configured by the REPLICATION_* environment variables; the number of
// failed tests (a bad REPLICATION_POLICYINDEX or an empty policy list counts as one).
int testReplication();
