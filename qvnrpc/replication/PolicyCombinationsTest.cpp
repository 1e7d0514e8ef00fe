// Combination validation and the locality filters by example.
#include "flow/actor/UnitTest.h"
#include "qvnrpc/replication/ReplicationUtils.h"

namespace {
LocalityData zoned(const char* zone) {
	LocalityData locality;
	locality.set("zoneid"_sr, Key(StringRef(std::string_view(zone))));
	locality.set("dcid"_sr, Key("dc"_sr));
	locality.set("rack"_sr, Key(StringRef(std::string_view(zone))));
	return locality;
}
} // namespace

TEST_CASE("/qvnrpc/ReplicationUtils/validateAllCombinations") {
	const Reference<IReplicationPolicy> threeZones =
	    makeReference<PolicyAcross>(3, "zoneid", makeReference<PolicyOne>());
	LocalityGroup group;
	group.addLocality(zoned("a"));
	const std::vector<LocalityData> newItems = {zoned("b"), zoned("b"), zoned("c"), zoned("d")};
	std::vector<LocalityData> offending;

	// Not enough new localities, or a group that already decides the answer: false, untouched.
	ASSERT(!validateAllCombinations(offending, group, threeZones, {zoned("b")}, 2, false));
	ASSERT(!validateAllCombinations(offending, group, threeZones, newItems, 2, true));
	ASSERT(offending.empty());

	// Checking the opposite, a combination offends when it completes three zones with "a": the
	// first one, {b, b, c}, already does.
	ASSERT(!validateAllCombinations(offending, group, threeZones, newItems, 3, false));
	ASSERT(offending.size() == 3);
	offending.clear();
	// Pairs in mask order: {b, b} leaves two zones, so the first offending pair is {b, c}.
	ASSERT(!validateAllCombinations(offending, group, threeZones, newItems, 2, false));
	ASSERT(offending.size() == 2 && offending[0] == zoned("b") && offending[1] == zoned("c"));

	// Check valid: a group of three zones satisfies the policy whatever is added.
	LocalityGroup full;
	for (const char* zone : {"a", "b", "c"})
		full.addLocality(zoned(zone));
	ASSERT(validateAllCombinations(full, threeZones, newItems, 2, true));
	ASSERT(validateAllCombinations(full, threeZones, newItems, 0, true));
	ASSERT_EQ(full.size(), 3);
	co_return Void();
}

TEST_CASE("/qvnrpc/ReplicationUtils/restrictLocality") {
	const Reference<IReplicationPolicy> policy =
	    makeReference<PolicyAcross>(2, "zoneid", makeReference<PolicyAcross>(1, "rack", makeReference<PolicyOne>()));
	LocalityData locality = zoned("a");
	locality.set("processid"_sr, Key("p"_sr));
	LocalityData keepDcAndProcess = locality;

	restrictLocalityToPolicy(Reference<IReplicationPolicy>(), &locality);
	ASSERT(locality.data.size() == 4);
	restrictLocalityToPolicy(policy, &locality);
	ASSERT(locality.data.size() == 2 && locality.isPresent("zoneid"_sr) && locality.isPresent("rack"_sr));
	const LocalityData filtered = locality;
	restrictLocalityToPolicy(policy, &locality);
	ASSERT(locality == filtered);

	restrictLocalityToPolicyDcAndProcess(policy, &keepDcAndProcess);
	ASSERT(keepDcAndProcess.data.size() == 4);

	std::vector<LocalityData> list = {zoned("x"), zoned("y")};
	restrictLocalitiesToPolicy(makeReference<PolicyOne>(), &list);
	ASSERT(list[0].data.empty() && list[1].data.empty());
	co_return Void();
}
