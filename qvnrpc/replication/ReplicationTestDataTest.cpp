// The self-test's inputs by example: server names, the synthetic server layout, the fixed policy
// table and random policies.
#include <string>

#include "flow/actor/UnitTest.h"
#include "qvnrpc/replication/ReplicationUtils.h"

TEST_CASE("/qvnrpc/ReplicationUtils/testData") {
	const std::pair<int, const char*> letters[] = {{0, "A"},   {25, "Z"},   {26, "AB"},  {27, "BB"},
	                                               {52, "AC"}, {675, "ZZ"}, {676, "AAB"}};
	for (const auto& [index, text] : letters)
		ASSERT_EQ(indexToLetters(index), std::string(text));

	std::vector<std::string> names;
	auto servers = createTestLocalityMap(names, 2, 1, 1, 2, 0, 1);
	ASSERT_EQ(servers->size(), 40);
	ASSERT(names.front() == "A" && names[39] == indexToLetters(39));
	ASSERT(*servers->object(LocalityEntry(0)) == "A" && *servers->object(LocalityEntry(39)) == names[39]);
	// The first data centre's zoned servers, then its availability-zone servers.
	auto zoneOf = [&](int id) {
		return servers->valueMap()->text(servers->valueOf(LocalityEntry(id), servers->keyIndexOf("zoneid")).get());
	};
	ASSERT(zoneOf(0) == "dc0.s0.0.0" && zoneOf(1) == "dc0.s0.0.1" && zoneOf(2) == "dc0.a0.0.0" &&
	       zoneOf(20) == "dc1.s0.0.0");

	std::vector<std::string> extraNames;
	auto extra = createTestLocalityMap(extraNames, 1, 1, 1, 1, 2, 3);
	auto valueOf = [&](int id, const char* key) {
		const Optional<int> v = extra->valueOf(LocalityEntry(id), extra->keyIndexOf(key));
		return v.present() ? extra->valueMap()->text(v.get()) : std::string("-");
	};
	ASSERT(valueOf(0, "indiv01") == "i03" && valueOf(0, "indiv02") == "i03" && valueOf(0, "indiv00") == "-");
	ASSERT(valueOf(1, "indiv00") == "i02" && valueOf(1, "indiv01") == "i02" && valueOf(1, "indiv02") == "-");

	const char* infos[] = {"1",
	                       "dc^2 x 1",
	                       "dc^3 x 1",
	                       "sz^3 x 1",
	                       "dc^1 x az^3 x 1",
	                       "((sz^3 x rack^2 x 1) & (dc^2 x az^3 x 1))",
	                       "sz^1 x 1",
	                       "((sz^1 x 1) & (sz^1 x 1))",
	                       "((sz^2 x 1) & (sz^2 x 1))",
	                       "dc^1 x sz^2 x 1",
	                       "dc^2 x sz^2 x 1",
	                       "((dc^1 x sz^2 x 1) & (dc^2 x sz^2 x 1))",
	                       "((dc^2 x sz^2 x 1) & (dc^1 x sz^2 x 1))",
	                       "((sz^2 x 1) & (dc^1 x sz^2 x 1))",
	                       "((sz^2 x 1) & (dc^2 x sz^2 x 1))",
	                       "((sz^3 x 1) & (dc^2 x sz^2 x 1))",
	                       "((sz^1 x 1) & (sz^2 x 1))",
	                       "((sz^2 x 1) & (sz^3 x 1))",
	                       "((sz^1 x 1) & (sz^2 x 1) & (sz^3 x 1))",
	                       "((sz^1 x 1) & (zoneid^1 x 1))",
	                       "dc^1 x sz^3 x 1",
	                       "dc^2 x sz^3 x 1",
	                       "dc^2 x az^3 x 1",
	                       "((sz^1 x 1) & (dc^2 x az^3 x 1))",
	                       "zoneid^8 x az^1 x 1",
	                       "zoneid^8 x sz^1 x 1"};
	const auto& policies = getTestPolicies();
	ASSERT_EQ(policies.size(), std::size(infos));
	for (size_t i = 0; i < policies.size(); ++i)
		ASSERT_EQ(policies[i]->info(), std::string(infos[i]));
	ASSERT(getTestPolicies()[5].getPtr() == policies[5].getPtr());

	// Over a set whose only key is "zoneid": One, or an Across on "zoneid" over One.
	auto zonesOnly = makeReference<LocalityGroup>();
	for (const char* zone : {"a", "b", "c"}) {
		LocalityData locality;
		locality.set("zoneid"_sr, Key(StringRef(std::string_view(zone))));
		zonesOnly->addLocality(locality);
	}
	Reference<LocalitySet> set = zonesOnly;
	for (int i = 0; i < 20; ++i) {
		const std::string info = createRandomPolicy(set)->info();
		ASSERT(info == "1" ||
		       (info.starts_with("zoneid^") && info.ends_with(" x 1") && info.find(" x ") == info.rfind(" x ")));
	}
	co_return Void();
}
