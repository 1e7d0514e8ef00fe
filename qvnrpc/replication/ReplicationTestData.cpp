// The inputs of the replication self-test: synthetic servers laid out in data centres, zones,
// racks and slots, the fixed table of test policies, and random policies over a set's keys.
#include <algorithm>
#include <cstdio>
#include <set>

#include "flow/actor/DeterministicRandom.h"
#include "flow/util/Format.h"
#include "qvnrpc/replication/ReplicationUtils.h"

std::string indexToLetters(int index) {
	std::string letters;
	for (;;) {
		letters += char('A' + index % 26);
		if (index < 26) return letters;
		index /= 26;
	}
}

Reference<LocalityMap<std::string>> createTestLocalityMap(std::vector<std::string>& names, int dataCenters, int zones,
                                                          int racks, int slots, int extraKeys, int extraKeyPasses) {
	auto servers = makeReference<LocalityMap<std::string>>();
	const int serverCount = slots * dataCenters * (racks * zones + (zones + 2) * (racks + 2));
	if (replicationDebugLevel >= 1)
		printf("DC:%2d  SZ:%2d  AZ:%2d  Rack:%2d  Slot:%2d  Extra:%2d  Xitems:%2d  Size:%4d\n", dataCenters, zones,
		       zones + 2, racks, slots, extraKeys, extraKeyPasses, serverCount);
	// The map's objects point into names, which must not move.
	names.reserve(serverCount);

	auto addServer = [&](LocalityData locality, int firstExtraKey, int extraValue) {
		if (extraKeyPasses >= 1) {
			for (int e = firstExtraKey; e < firstExtraKey + extraKeys; ++e)
				locality.set(StringRef(format("indiv%02d", e)), Key(StringRef(format("i%02d", extraValue))));
		}
		names.push_back(indexToLetters(int(names.size())));
		servers->add(locality, &names.back());
	};
	auto locality = [](const std::string& dc, const char* zoneKey, const std::string& zone, const std::string& rack,
	                   const std::string& zoneId) {
		LocalityData l;
		l.set("dc"_sr, Key(StringRef(dc)));
		l.set(StringRef(std::string_view(zoneKey)), Key(StringRef(zone)));
		l.set("rack"_sr, Key(StringRef(rack)));
		l.set("zoneid"_sr, Key(StringRef(zoneId)));
		return l;
	};

	for (int d = 0; d < dataCenters; ++d) {
		const std::string dc = format("dc%d", d);
		for (int s = 0; s < zones; ++s) {
			const std::string sz = dc + format(".s%d", s);
			for (int r = 0; r < racks; ++r) {
				const std::string rack = sz + format(".%d", r);
				for (int t = 0; t < slots; ++t)
					addServer(locality(dc, "sz", sz, rack, rack + format(".%d", t)), 1, extraKeyPasses);
			}
		}
		for (int a = 0; a < zones + 2; ++a) {
			const std::string az = dc + format(".a%d", a);
			for (int r = 0; r < racks + 2; ++r) {
				const std::string rack = az + format(".%d", r);
				for (int t = 0; t < slots; ++t)
					addServer(locality(dc, "az", az, rack, rack + format(".%d", t)), 0, extraKeyPasses - 1);
			}
		}
	}
	if (replicationDebugLevel >= 2) {
		printf("Created: %3d servers\n", servers->size());
		servers->printEntries("zone");
	}
	return servers;
}

namespace {
Reference<IReplicationPolicy> one() {
	return makeReference<PolicyOne>();
}
Reference<IReplicationPolicy> across(int count, const char* key, Reference<IReplicationPolicy> sub) {
	return makeReference<PolicyAcross>(count, key, sub);
}
Reference<IReplicationPolicy> both(std::vector<Reference<IReplicationPolicy>> policies) {
	return makeReference<PolicyAnd>(std::move(policies));
}
} // namespace

std::vector<Reference<IReplicationPolicy>>& getTestPolicies() {
	static std::vector<Reference<IReplicationPolicy>> policies;
	if (!policies.empty()) return policies;
	policies = {
	    one(),
	    across(2, "dc", one()),
	    across(3, "dc", one()),
	    across(3, "sz", one()),
	    across(1, "dc", across(3, "az", one())),
	    both({across(3, "sz", across(2, "rack", one())), across(2, "dc", across(3, "az", one()))}),
	    across(1, "sz", one()),
	    both({across(1, "sz", one()), across(1, "sz", one())}),
	    both({across(2, "sz", one()), across(2, "sz", one())}),
	    across(1, "dc", across(2, "sz", one())),
	    across(2, "dc", across(2, "sz", one())),
	    both({across(1, "dc", across(2, "sz", one())), across(2, "dc", across(2, "sz", one()))}),
	    both({across(2, "dc", across(2, "sz", one())), across(1, "dc", across(2, "sz", one()))}),
	    both({across(2, "sz", one()), across(1, "dc", across(2, "sz", one()))}),
	    both({across(2, "sz", one()), across(2, "dc", across(2, "sz", one()))}),
	    both({across(3, "sz", one()), across(2, "dc", across(2, "sz", one()))}),
	    both({across(1, "sz", one()), across(2, "sz", one())}),
	    both({across(2, "sz", one()), across(3, "sz", one())}),
	    both({across(1, "sz", one()), across(2, "sz", one()), across(3, "sz", one())}),
	    both({across(1, "sz", one()), across(1, "zoneid", one())}),
	    across(1, "dc", across(3, "sz", one())),
	    across(2, "dc", across(3, "sz", one())),
	    across(2, "dc", across(3, "az", one())),
	    both({across(1, "sz", one()), across(2, "dc", across(3, "az", one()))}),
	    across(8, "zoneid", across(1, "az", one())),
	    across(8, "zoneid", across(1, "sz", one())),
	};
	return policies;
}

namespace {
void printKeys(const std::vector<std::string>& keys) {
	for (size_t j = 1; j <= keys.size(); ++j)
		printf("%s  key: (%2d) %-10s\n", j == 1 ? "\n" : "", int(j), keys[j - 1].c_str());
}
} // namespace

Reference<IReplicationPolicy> createRandomPolicy(Reference<LocalitySet> localitySet) {
	const Reference<StringIndexMap>& keyMap = localitySet->keyMap();
	std::vector<std::string> keys;
	for (int i = 0; i < keyMap->size(); ++i)
		keys.push_back(keyMap->text(i));
	const int keyCount = int(keys.size());
	const Reference<IRandom> random = deterministicRandom();

	Reference<IReplicationPolicy> policy = one();
	int depth = random->uniformInt(1, keyCount + 1);
	const int shallow = random->uniformInt(1, 4);
	if (depth > shallow && random->uniform01() > 0.1) depth = shallow;
	const int maxValues = random->uniformInt(1, 10);
	if (replicationDebugLevel >= 7) printKeys(keys);
	if (replicationDebugLevel >= 3)
		printf("Policy using%3d of%3lu keys  Max values:%3d\n", depth, (unsigned long)keyCount, maxValues);

	auto tailHolds = [&](int last, const char* text) {
		return std::find(keys.begin() + last + 1, keys.end(), text) != keys.end();
	};
	for (int i = 0; i < depth; ++i) {
		const int idx = random->uniformInt(0, keyCount - i);
		const std::string key = keys[idx];
		const int last = keyCount - 1 - i;
		// "az" and "sz" name the same level: rarely nest one inside the other.
		const bool skip = (key == "az" && random->uniform01() > 0.1 && tailHolds(last, "sz")) ||
		                  (key == "sz" && random->uniform01() > 0.1 && tailHolds(last, "az"));
		if (!skip) {
			if (replicationDebugLevel >= 4)
				printf("  keys  index:%3d  value: %-10s used:%3d  total:%3d  size:%3lu\n", idx, key.c_str(), i, depth,
				       (unsigned long)keyCount);
			const int localKey = localitySet->keyIndexOf(key);
			const int groupKey = localitySet->groupKeyIndexOf(localKey);
			std::set<std::string> values;
			for (const LocalityEntry& entry : localitySet->entries()) {
				const Optional<int> value = localitySet->valueOf(entry, groupKey);
				if (value.present()) values.insert(localitySet->valueMap()->text(value.get()));
			}
			int count = random->uniformInt(1, int(values.size()) + 2);
			if (count > maxValues && random->uniform01() > 0.25) count = maxValues;
			policy = across(count, key.c_str(), policy);
			if (replicationDebugLevel >= 2)
				printf("  item%3d: (%3d =>%3d) %-10s  =>%4d\n", i + 1, idx, localKey, key.c_str(), count);
		}
		if (idx < last) {
			if (replicationDebugLevel >= 3) printf("  Copying%3d into %3d\n", last, idx);
			keys[idx] = keys[last];
		} else if (replicationDebugLevel >= 3) {
			printf("  Skip   %3d into %3d\n", last, idx);
		}
		if (replicationDebugLevel >= 7) printKeys(keys);
	}
	if (replicationDebugLevel >= 1) printf("Policy: %s\n", policy->info().c_str());
	return policy;
}
