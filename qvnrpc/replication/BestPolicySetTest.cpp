// The best-set search by example: ratings, the sampled searches and their padding, the direct
// answers for One and for zone spreading, including the walk that runs out of zones.
#include <map>

#include "flow/actor/UnitTest.h"
#include "qvnrpc/replication/ReplicationUtils.h"

namespace {
// One locality per zone text; "" leaves the zone out.
Reference<LocalitySet> zonedSet(std::vector<const char*> zones) {
	auto group = makeReference<LocalityGroup>();
	for (const char* zone : zones) {
		LocalityData locality;
		if (*zone) locality.set("zoneid"_sr, Key(StringRef(std::string_view(zone))));
		locality.set("rack"_sr, Key(StringRef(std::string_view(zone))));
		group->addLocality(locality);
	}
	return group;
}

Reference<IReplicationPolicy> acrossZones(int count, Reference<IReplicationPolicy> sub = makeReference<PolicyOne>()) {
	return makeReference<PolicyAcross>(count, "zoneid", sub);
}

std::vector<std::string> zonesOf(Reference<LocalitySet>& set, const std::vector<LocalityEntry>& entries) {
	std::vector<std::string> zones;
	const int key = set->groupKeyIndexOf(set->keyIndexOf("zoneid"));
	for (const LocalityEntry& e : entries)
		zones.push_back(set->valueMap()->text(set->valueOf(e, key).get()));
	return zones;
}
} // namespace

TEST_CASE("/qvnrpc/ReplicationUtils/ratePolicy") {
	Reference<LocalitySet> single = zonedSet({"a"});
	const Reference<IReplicationPolicy> one = makeReference<PolicyOne>();
	ASSERT(ratePolicy(single, one, 10) == 1.0);
	ASSERT(ratePolicy(single, one, 0) == -1.0);
	// Two zones, two replicas: every selection holds both entries.
	Reference<LocalitySet> two = zonedSet({"a", "b"});
	ASSERT(ratePolicy(two, acrossZones(2), 10) == 1.0);
	// One of four: each distinct result holds one entry.
	Reference<LocalitySet> four = zonedSet({"a", "b", "c", "d"});
	ASSERT(ratePolicy(four, one, 200) == 0.25);
	co_return Void();
}

TEST_CASE("/qvnrpc/ReplicationUtils/sampledSearch") {
	Reference<LocalitySet> set = zonedSet({"a", "a", "b", "b", "c", "c"});
	const auto policy = acrossZones(2);
	std::vector<LocalityEntry> best = {LocalityEntry(5)};
	ASSERT(findBestPolicySetByRating(best, set, policy, 2, 10, 0));
	ASSERT(best == std::vector<LocalityEntry>{LocalityEntry(5)});

	// Padded to the minimum with distinct entries.
	ASSERT(findBestPolicySetByRating(best, set, policy, 4, 20, 5));
	ASSERT_EQ(best.size(), size_t(4));
	std::map<int, int> seen;
	for (const LocalityEntry& e : best)
		ASSERT(++seen[e._id] == 1);
	// No ratings: every candidate replaces the best.
	ASSERT(findBestPolicySetByRating(best, set, policy, 0, 0, 3) && best.size() == 2);
	// Topping up cannot reach the minimum: false, the earlier best kept.
	const auto kept = best;
	ASSERT(!findBestPolicySetByRating(best, set, policy, 7, 10, 3) && best == kept);
	// A policy the set cannot satisfy ends the search at once.
	ASSERT(!findBestPolicySetByRating(best, set, acrossZones(4), 2, 10, 3) && best == kept);

	// Unique padding: each extra entry brings a zone the candidate lacks; too few zones leave the
	// candidate short, which is still rated.
	ASSERT(findBestUniquePolicySet(best, set, makeReference<PolicyOne>(), "zoneid"_sr, 3, 10, 4));
	ASSERT_EQ(best.size(), size_t(3));
	const auto zones = zonesOf(set, best);
	ASSERT(zones[0] != zones[1] && zones[1] != zones[2] && zones[0] != zones[2]);
	ASSERT(findBestUniquePolicySet(best, set, makeReference<PolicyOne>(), "zoneid"_sr, 5, 10, 2));
	ASSERT_EQ(best.size(), size_t(3));
	co_return Void();
}

TEST_CASE("/qvnrpc/ReplicationUtils/findBestPolicySet") {
	// One: the first entries of the freshly shuffled mutable array.
	Reference<LocalitySet> five = zonedSet({"a", "b", "c", "d", "e"});
	std::vector<LocalityEntry> best;
	ASSERT(findBestPolicySet(best, five, makeReference<PolicyOne>(), 2, 10, 10));
	ASSERT(best.size() == 2 && best[0] == five->mutableEntries()[0] && best[1] == five->mutableEntries()[1]);
	Reference<LocalitySet> empty = zonedSet({});
	ASSERT(findBestPolicySet(best, empty, makeReference<PolicyOne>(), 2, 10, 10) && best.size() == 2);

	// Too few zones: false, results unchanged.
	Reference<LocalitySet> twoZones = zonedSet({"a", "a", "a", "b"});
	best.clear();
	ASSERT(!findBestPolicySet(best, twoZones, acrossZones(3), 0, 10, 10) && best.empty());
	// Zones taken in turn, then only the zone that still has entries.
	ASSERT(findBestPolicySet(best, twoZones, acrossZones(2), 4, 10, 10));
	const auto zones = zonesOf(twoZones, best);
	ASSERT(zones.size() == 4 && zones[0] != zones[1] && zones[2] == "a" && zones[3] == "a");
	ASSERT_EQ(mostUsedZoneCount(twoZones, best), 3);
	ASSERT_EQ(mostUsedZoneCount(twoZones, {}), 0);

	// Every zone used up before the minimum: the walk stops, succeeds, entries without a zone
	// are never taken.
	Reference<LocalitySet> sparse = zonedSet({"a", "b", ""});
	std::vector<LocalityEntry> spread;
	ASSERT(selectSpreadAcrossZones(2, sparse, spread, 10));
	ASSERT(spread.size() == 2 && mostUsedZoneCount(sparse, spread) == 1);

	// An Across on "zoneid" over another policy takes the sampled search (which replaces).
	Reference<LocalitySet> racks = zonedSet({"a", "b", "c"});
	std::vector<LocalityEntry> general = {LocalityEntry(0), LocalityEntry(0), LocalityEntry(0)};
	const auto nested = acrossZones(2, makeReference<PolicyAcross>(1, "rack", makeReference<PolicyOne>()));
	ASSERT(findBestPolicySet(general, racks, nested, 0, 10, 3) && general.size() == 2);
	co_return Void();
}
