// Locality sets by example: interning, restriction cache, random draws and entry texts.
#include "qvnrpc/replication/LocalitySet.h"

#include "flow/actor/DeterministicRandom.h"
#include "flow/actor/UnitTest.h"
#include "qvnrpc/replication/LocalityMap.h"

namespace {
// A locality with a zone (absent value when `zone` is null) and a data hall.
LocalityData locality(const char* zone, const char* hall = "h") {
	LocalityData data;
	data.set("zoneid"_sr, zone ? Optional<Key>(Key(StringRef(std::string(zone)))) : Optional<Key>());
	data.set("data_hall"_sr, Key(StringRef(std::string(hall))));
	return data;
}
} // namespace

TEST_CASE("/qvnrpc/LocalitySet/interning") {
	StringIndexMap map;
	ASSERT_EQ(map.indexOf("b"), 0);
	ASSERT_EQ(map.indexOf("a"), 1);
	ASSERT_EQ(map.indexOf("b"), 0);
	ASSERT(map.text(1) == "a" && map.text(2) == "<missing>" && map.text(-1) == "<missing>");

	// Present-without-value shares "<undefined>"; a locality without the key has no pair for it.
	auto group = makeReference<LocalityGroup>();
	group->addLocality(locality(nullptr));
	group->addLocality(locality(nullptr));
	LocalityData noZone;
	noZone.set("data_hall"_sr, Key("h"_sr));
	group->addLocality(noZone);
	const int zoneKey = group->keyIndexOf("zoneid");
	const Optional<int> undefined = group->valueOf(LocalityEntry(0), zoneKey);
	ASSERT(undefined.present() && group->valueMap()->text(undefined.get()) == "<undefined>");
	ASSERT(!group->valueOf(LocalityEntry(2), zoneKey).present());
	ASSERT_EQ(group->restrictTo(zoneKey, undefined.get())->size(), 2);
	ASSERT(group->describeEntry(LocalityEntry(2)) == "(  2) (unset)   ");
	ASSERT(group->describeEntry(LocalityEntry(0)) == "(  0) <undefined>");
	co_return Void();
}

TEST_CASE("/qvnrpc/LocalitySet/restrictionCache") {
	auto group = makeReference<LocalityGroup>();
	group->addLocality(locality("z1"));
	group->addLocality(locality("z2"));
	const int zoneKey = group->keyIndexOf("zoneid");
	const int z1 = group->valueOf(LocalityEntry(0), zoneKey).get();

	// A key no record holds: an empty, cached result.
	const int unknownKey = group->keyIndexOf("dcid");
	ASSERT_EQ(group->restrictTo(unknownKey, z1)->size(), 0);
	ASSERT_EQ(group->restrictTo(unknownKey, z1)->size(), 0);
	ASSERT(group->cacheMissCount() == 1 && group->cacheHitCount() == 1);

	ASSERT_EQ(group->restrictTo(zoneKey, z1)->size(), 1);
	// An addition empties the cache, and the next restriction sees the new entry.
	group->addLocality(locality("z1"));
	ASSERT_EQ(group->cacheSize(), 0);
	auto z1Set = group->restrictTo(zoneKey, z1);
	ASSERT(z1Set->entries() == std::vector<LocalityEntry>({LocalityEntry(0), LocalityEntry(2)}));
	ASSERT(group->cacheMissCount() == 3);

	// A restricted set has its own key indexes and restricts again.
	ASSERT(z1Set->keyMap().getPtr() != group->keyMap().getPtr());
	const int hallKey = z1Set->keyIndexOf("data_hall");
	const int hall = group->valueOf(LocalityEntry(0), group->keyIndexOf("data_hall")).get();
	ASSERT_EQ(z1Set->restrictTo(hallKey, hall)->size(), 2);

	group->clear();
	ASSERT(group->size() == 0 && group->cacheMissCount() == 3);
	co_return Void();
}

TEST_CASE("/qvnrpc/LocalitySet/pickRandomEntries") {
	auto group = makeReference<LocalityGroup>();
	for (const char* zone : {"a", "b", "c", "d", "e"})
		group->addLocality(locality(zone));
	std::vector<LocalityEntry> picked;
	ASSERT(group->pickRandomEntries(picked, {}, 0) && picked.empty());
	ASSERT(!group->pickRandomEntries(picked, {}, 6) && picked.empty());

	// Draw by draw against a generator of the same seed: cell i taken, swapped to the end.
	seedDeterministicRandom(1234);
	ASSERT(group->pickRandomEntries(picked, {LocalityEntry(3)}, 3));
	auto mirror = makeReference<DeterministicRandom>(1234);
	std::vector<LocalityEntry> cells = group->entries(), expected;
	for (int left = 5; expected.size() < 3; --left) {
		const int i = mirror->uniformInt(0, left);
		const LocalityEntry entry = cells[i];
		std::swap(cells[i], cells[left - 1]);
		if (entry._id != 3) expected.push_back(entry);
	}
	ASSERT(picked == expected);

	// Exclusions covering what is left: false, keeping what was appended.
	auto small = group->subset({LocalityEntry(0), LocalityEntry(1)});
	picked.clear();
	ASSERT(!small->pickRandomEntries(picked, {LocalityEntry(0), LocalityEntry(1)}, 1) && picked.empty());
	co_return Void();
}

TEST_CASE("/qvnrpc/LocalityMap/selectReplicas") {
	LocalityMap<std::string> servers;
	std::string names[] = {"s0", "s1", "s2", "s3"};
	const char* zones[] = {"a", "a", "b", "c"};
	for (int i = 0; i < 4; ++i)
		servers.add(locality(zones[i]), &names[i]);
	Reference<IReplicationPolicy> policy = makeReference<PolicyAcross>(3, "zoneid", makeReference<PolicyOne>());
	std::vector<LocalityEntry> entries;
	std::vector<std::string*> objects;
	ASSERT(servers.selectReplicas(policy, {}, entries, objects));
	ASSERT_EQ(objects.size(), size_t(3));
	for (size_t i = 0; i < 3; ++i)
		ASSERT(objects[i] == &names[entries[i]._id]);
	co_return Void();
}

TEST_CASE("/qvnrpc/LocalitySet/groupCopyAndMemory") {
	LocalityGroup group;
	group.addLocality(locality("a"));
	group.addLocality(locality("b"));
	group.restrictTo(group.keyIndexOf("zoneid"), group.values()->indexOf("a"));

	// The copy shares the records but interns into maps of its own.
	LocalityGroup copy(group);
	ASSERT(copy.size() == 2 && copy.recordArray()[1].getPtr() == group.recordArray()[1].getPtr());
	ASSERT(copy.cacheSize() == 1 && copy.cacheMissCount() == group.cacheMissCount());
	copy.addLocality(locality("c", "other"));
	ASSERT(copy.size() == 3 && group.size() == 2 && group.values()->size() == 3 && copy.values()->size() == 5);
	copy.keyIndexOf("rack");
	ASSERT(group.keyMap()->size() == 2);

	// A text costs its length twice and 4; a cached restriction adds its set and 16.
	StringIndexMap texts;
	ASSERT_EQ(texts.memoryUsed(), 48);
	texts.indexOf("abc");
	ASSERT_EQ(texts.memoryUsed(), 48 + 10);
	LocalityGroup fresh;
	fresh.addLocality(locality("a"));
	const int32_t before = fresh.memoryUsed();
	Reference<LocalitySet> restricted = fresh.restrictTo(fresh.keyIndexOf("zoneid"), fresh.values()->indexOf("a"));
	ASSERT(fresh.memoryUsed() >= before + restricted->memoryUsed() + 16);
	LocalityMap<int> map;
	int object = 0;
	map.add(locality("a"), &object);
	ASSERT_EQ(map.memoryUsed(), map.LocalitySet::memoryUsed() + 24 + 8);
	co_return Void();
}
