// Replication policy selection and validation over small server layouts, including the random
// draw order that simulated runs rely on.
#include "qvnrpc/replication/ReplicationPolicy.h"

#include <algorithm>

#include "flow/actor/DeterministicRandom.h"
#include "flow/trace/TraceEventCapture.h"
#include "flow/actor/UnitTest.h"

namespace {
Reference<IReplicationPolicy> one() {
	return makeReference<PolicyOne>();
}
Reference<IReplicationPolicy> across(int n, const char* key, Reference<IReplicationPolicy> sub) {
	return makeReference<PolicyAcross>(n, key, sub);
}

// One server per zone text, in order, each in data centre "dc" + its zone's first letter.
Reference<LocalitySet> servers(std::initializer_list<const char*> zones) {
	auto group = makeReference<LocalityGroup>();
	for (const char* zone : zones) {
		LocalityData data;
		data.set("zoneid"_sr, Key(StringRef(std::string(zone))));
		data.set("dcid"_sr, Key(StringRef(std::string("dc") + zone[0])));
		group->addLocality(data);
	}
	return group;
}

std::vector<LocalityEntry> ids(std::initializer_list<int> list) {
	std::vector<LocalityEntry> entries;
	for (int id : list)
		entries.emplace_back(id);
	return entries;
}
} // namespace

TEST_CASE("/ReplicationPolicy/selectReplicas/edges") {
	std::vector<LocalityEntry> results;
	Reference<LocalitySet> empty = servers({});
	ASSERT(one()->selectReplicas(empty, ids({0}), results) && results.empty());
	ASSERT(!one()->selectReplicas(empty, results));

	// The also-entry's zone already answers Across(1, zoneid, One).
	Reference<LocalitySet> twoZones = servers({"a1", "a2", "b1"});
	ASSERT(across(1, "zoneid", one())->selectReplicas(twoZones, ids({1}), results) && results.empty());

	// Too few zones: false, results back at their length.
	Reference<LocalitySet> zonesAB = servers({"a", "a", "b"});
	results = ids({7});
	ASSERT(!across(3, "zoneid", one())->selectReplicas(zonesAB, results));
	ASSERT(results == ids({7}));

	// The also-entries' data centre needs the fewest new entries, so it is kept.
	Reference<LocalitySet> dcs = servers({"a1", "a2", "b1", "b2", "c1"});
	results.clear();
	auto twoByTwo = across(2, "dcid", across(2, "zoneid", one()));
	ASSERT(twoByTwo->selectReplicas(dcs, ids({0}), results));
	std::vector<LocalityEntry> total = ids({0});
	total.insert(total.end(), results.begin(), results.end());
	ASSERT(twoByTwo->validate(total, dcs));
	ASSERT(std::find(results.begin(), results.end(), LocalityEntry(1)) != results.end());
	co_return Void();
}

TEST_CASE("/ReplicationPolicy/validate") {
	Reference<LocalitySet> set = servers({"a1", "a2", "b1", "b2"});
	struct Case {
		std::vector<LocalityEntry> solution;
		bool twoDcs, twoByTwo;
	};
	auto twoDcs = across(2, "dcid", one());
	auto twoByTwo = across(2, "dcid", across(2, "zoneid", one()));
	const Case cases[] = {
	    {ids({0, 2}), true, false},
	    {ids({0, 1}), false, false}, // one value only, though it satisfies the
	                                 // sub-policy
	    {ids({0, 1, 2, 3}), true, true},
	    {ids({0, 1, 2, 2}), true, false},
	    {ids({}), false, false},
	};
	for (const Case& c : cases) {
		ASSERT_EQ(twoDcs->validate(c.solution, set), c.twoDcs);
		ASSERT_EQ(twoByTwo->validate(c.solution, set), c.twoByTwo);
	}
	// Localities without the key are ignored by validation.
	auto group = makeReference<LocalityGroup>();
	group->addLocality(LocalityData());
	group->addLocality(LocalityData());
	Reference<LocalitySet> noZones = group;
	ASSERT(!across(1, "zoneid", one())->validate(ids({0, 1}), noZones));
	ASSERT(makeReference<PolicyAnd>()->validate(ids({}), noZones));

	// A minimal selection passes; one with a redundant entry first fails.
	ASSERT(twoDcs->validateSolution(true, ids({0, 2}), {}, set));
	ASSERT(!twoDcs->validateSolution(true, ids({1, 0, 2}), {}, set));
	ASSERT(!twoDcs->validateSolution(false, {}, {}, set));
	co_return Void();
}

TEST_CASE("/ReplicationPolicy/selectReplicas/drawOrder") {
	// Pinned picks for a seed: a change in the order of draws or swaps shows up here.
	Reference<LocalitySet> set = servers({"a1", "a2", "b1", "b2", "c1", "c2", "d1"});
	Reference<IReplicationPolicy> policy = makeReference<PolicyAnd>(std::vector<Reference<IReplicationPolicy>>{
	    across(2, "dcid", across(2, "zoneid", one())), across(3, "zoneid", one())});
	seedDeterministicRandom(77);
	std::vector<std::vector<LocalityEntry>> picks;
	for (int round = 0; round < 3; ++round) {
		std::vector<LocalityEntry> results;
		ASSERT(policy->selectReplicas(set, results));
		ASSERT(policy->validateSolution(true, results, {}, set));
		picks.push_back(results);
	}
	const std::vector<std::vector<LocalityEntry>> expected = {ids({3, 2, 1, 0}), ids({5, 4, 3, 2}), ids({5, 4, 0, 1})};
	ASSERT(picks == expected);
	// The swaps of the random passes persist in the set.
	ASSERT(set->mutableEntries() == ids({0, 1, 3, 5, 2, 6, 4}));
	co_return Void();
}

TEST_CASE("/ReplicationPolicy/traceRecords") {
	Reference<LocalitySet> set = servers({"a1"});
	TraceEventCapture capture;
	one()->traceRecords(set);
	ASSERT_EQ(capture.eventsOfType("LocalityRecordArray").size(), size_t(1));
	// One summary line and one per (dcid, zoneid) pair.
	ASSERT_EQ(capture.eventsOfType("LocalityRecordInfo").size(), size_t(3));
	co_return Void();
}
