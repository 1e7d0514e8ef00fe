// The configuration record by example: key parsing edge cases, default policies, validity, the
// raw store and its mutations, and the proxy-count split.
#include "qvnclient/config/DatabaseConfiguration.h"

#include <functional>
#include <string>

#include "flow/serialize/BinaryWriter.h"
#include "flow/actor/UnitTest.h"
#include "flow/actor/ErrorCodeOf.h"
#include "qvnclient/keys/ExclusionKeys.h"
#include "qvnclient/keys/SystemKeys.h"

namespace {
Key conf(const char* name) {
	return configKey(StringRef(std::string_view(name)));
}

MutationRef setConf(const Key& key, const char* value) {
	return MutationRef(MutationRef::SetValue, key, StringRef(std::string_view(value)));
}

Value policyValue(Reference<IReplicationPolicy> policy) {
	BinaryWriter writer(IncludeVersion());
	serializePolicy(writer, policy);
	return writer.toValue();
}

// A valid single-region "triple" configuration, built the way the cluster's keys are read.
DatabaseConfiguration triple() {
	Standalone<VectorRef<KeyValueRef>> kvs;
	const std::pair<const char*, const char*> pairs[] = {
	    {"initialized", ""},   {"log_anti_quorum", "0"}, {"log_engine", "2"},
	    {"log_replicas", "3"}, {"storage_engine", "1"},  {"storage_replicas", "3"},
	};
	for (const auto& [name, value] : pairs)
		kvs.pushBackCopy(kvs.arena(), KeyValueRef(conf(name), StringRef(std::string_view(value))));
	DatabaseConfiguration c;
	c.fromKeyValues(kvs);
	return c;
}
} // namespace

TEST_CASE("/qvnclient/databaseConfiguration/setInternalEdgeCases") {
	using Field = std::function<int(const DatabaseConfiguration&)>;
	const Field storageReplicas = [](auto& c) { return c.storageReplicas; };
	const struct {
		const char* name;
		const char* value;
		Field field;
		int expected;
	} cases[] = {
	    {"storage_replicas", "3abc", storageReplicas, 3},
	    {"storage_replicas", "abc", storageReplicas, 0},
	    {"storage_replicas", "4294967299", storageReplicas, 3},
	    {"storage_replicas", "  -2", storageReplicas, -2},
	    {"log_version", "3", [](auto& c) { return c.logVersion; }, 6},
	    {"log_version", "9", [](auto& c) { return c.logVersion; }, 7},
	    {"log_version", "-1", [](auto& c) { return c.logVersion; }, 6},
	    {"log_engine", "1", [](auto& c) { return int(c.logEngine.storeType()); }, 2},
	    {"log_engine", "4", [](auto& c) { return int(c.logEngine.storeType()); }, 2},
	    {"log_engine", "12", [](auto& c) { return int(c.logEngine.storeType()); }, 8},
	    {"storage_engine", "-1", [](auto& c) { return int(c.storageEngine.storeType()); }, 8},
	    {"log_spill", "3", [](auto& c) { return c.logSpill; }, 0},
	    {"storage_migration_type", "4", [](auto& c) { return c.storageMigrationType; }, 0},
	    {"tenant_mode", "-1", [](auto& c) { return c.tenantMode; }, 0},
	    {"tenant_mode", "2", [](auto& c) { return c.tenantMode; }, 2},
	    {"encryption_at_rest_mode", "3", [](auto& c) { return c.encryptionAtRestMode; }, 0},
	    {"backup_worker_enabled", "7", [](auto& c) { return int(c.backupWorkerEnabled); }, 1},
	};
	for (const auto& c : cases) {
		DatabaseConfiguration config;
		ASSERT(config.setInternal(conf(c.name), StringRef(std::string_view(c.value))));
		ASSERT_EQ(c.field(config), c.expected);
	}

	// The anti-quorum stays at most half the replicas whichever key comes first.
	for (bool replicasFirst : {false, true}) {
		DatabaseConfiguration config;
		const std::pair<const char*, const char*> replicas{"log_replicas", "3"}, anti{"log_anti_quorum", "2"};
		for (const auto& [name, value] : replicasFirst ? std::vector{replicas, anti} : std::vector{anti, replicas})
			config.setInternal(conf(name), StringRef(std::string_view(value)));
		ASSERT_EQ(config.logAntiQuorum, 1);
	}
	DatabaseConfiguration unsetReplicas;
	unsetReplicas.setInternal(conf("log_anti_quorum"), "5"_sr);
	ASSERT_EQ(unsetReplicas.logAntiQuorum, 5);

	// Names outside the table, and exclusion lists, change nothing.
	DatabaseConfiguration config;
	ASSERT(config.setInternal(conf("excluded/10.0.0.1"), ""_sr));
	for (const char* name : {"excluded", "failed/10.0.0.1", "excluded_locality/x", "no_such_setting"})
		ASSERT(!config.setInternal(conf(name), "1"_sr));
	ASSERT(config.setInternal(conf("perpetual_storage_wiggle_locality"), "zoneid:z1;dcid:dc-2"_sr));
	for (const char* refused : {"zoneid", "zoneid:", ""})
		ASSERT(!config.setInternal(conf("perpetual_storage_wiggle_locality"), StringRef(std::string_view(refused))));
	ASSERT(config.perpetualStorageWiggleLocality == "zoneid:z1;dcid:dc-2");
	ASSERT_EQ(errorCodeOf([&] { config.setInternal("\xff/conf"_sr, ""_sr); }), error_code_internal_error);
	co_return Void();
}

TEST_CASE("/qvnclient/databaseConfiguration/policiesAndValidity") {
	DatabaseConfiguration fresh;
	ASSERT(!fresh.isValid() && fresh.getDesiredCommitProxies() == 3);
	ASSERT_EQ(fresh.getDesiredRemoteLogs(), fresh.getDesiredLogs());

	DatabaseConfiguration empty;
	empty.fromKeyValues(Standalone<VectorRef<KeyValueRef>>());
	ASSERT(empty.storageReplicationPolicy->info() == "zoneid^-1 x 1" && !empty.isValid());

	const DatabaseConfiguration valid = triple();
	ASSERT(valid.isValid());
	ASSERT(valid.logReplicationPolicy->info() == "zoneid^3 x 1");

	// A stored policy replaces the default; a damaged one raises the reader's error.
	DatabaseConfiguration stored = triple();
	stored.setInternal(conf("storage_replication_policy"),
	                   policyValue(makeReference<PolicyAcross>(2, "data_hall", makeReference<PolicyOne>())));
	ASSERT(stored.storageReplicationPolicy->info() == "data_hall^2 x 1");
	ASSERT_EQ(errorCodeOf([&] { stored.setInternal(conf("log_replication_policy"), "\x01\x02"_sr); }),
	          error_code_serialization_failed);

	auto region = [](const char* id, std::vector<const char*> satellites) {
		RegionInfo r;
		r.dcId = Key(StringRef(std::string_view(id)));
		for (const char* s : satellites)
			r.satellites.push_back(SatelliteInfo{Key(StringRef(std::string_view(s))), 0, -1});
		return r;
	};
	using Change = std::function<void(DatabaseConfiguration&)>;
	const Change invalidating[] = {
	    [](auto& c) { c.logAntiQuorum = 2; },
	    [](auto& c) { c.commitProxies = 0; },
	    [](auto& c) { c.repopulateAntiQuorum = -1; },
	    [](auto& c) { c.tenantMode = 3; },
	    [](auto& c) { c.encryptionAtRestMode = -1; },
	    [](auto& c) { c.perpetualStorageWiggle = 2; },
	    [](auto& c) { c.storageMigrationType = 0; },
	    [](auto& c) { c.logEngine = KeyValueStoreType(); },
	    [&](auto& c) { c.usableRegions = 2, c.regions = {region("a", {})}; },
	    [&](auto& c) {
		    c.regions = {region("a", {}), region("a", {})};
	    },
	    [&](auto& c) { c.regions = {region("", {})}; },
	    [&](auto& c) { c.regions = {region("a", {""})}; },
	    [&](auto& c) { c.regions = {region("a", {"a"})}; },
	    [&](auto& c) {
		    c.regions = {region("a", {"s", "s"})};
	    },
	    [&](auto& c) { c.regions = {region("a", {})}, c.regions[0].satelliteLogReplicas = 1; },
	    [&](auto& c) {
		    c.regions = {region("a", {})};
		    c.logReplicationPolicy = makeReference<PolicyAcross>(
		        2, "dcid", makeReference<PolicyAcross>(2, "zoneid", makeReference<PolicyOne>()));
	    },
	};
	for (const Change& change : invalidating) {
		DatabaseConfiguration c = triple();
		change(c);
		ASSERT(!c.isValid());
	}
	DatabaseConfiguration wider = triple();
	wider.logReplicas = 4, wider.logAntiQuorum = 2;
	wider.regions = {region("a", {"b"}), region("b", {"a"})};
	ASSERT(wider.isValid());

	for (const char* ok : {"0", "zoneid:z1", "zoneid:z1;dcid:dc-2.x"})
		ASSERT(DatabaseConfiguration::isValidWiggleLocality(ok));
	for (const char* bad : {"zoneid", "zoneid:", "zoneid:z1;", ""})
		ASSERT(!DatabaseConfiguration::isValidWiggleLocality(bad));
	co_return Void();
}

TEST_CASE("/qvnclient/databaseConfiguration/rawStoreAndMutations") {
	DatabaseConfiguration c = triple();
	ASSERT(!c.isExplicitlySet("log_routers"_sr) && c.isExplicitlySet("log_replicas"_sr));
	ASSERT(c.get(conf("storage_replicas")).get() == "3"_sr);

	c.applyMutation(MutationRef(MutationRef::AddValue, conf("storage_replicas"), "1"_sr));
	c.applyMutation(setConf(Key("\xff/conf0x"_sr), "1"));
	ASSERT(c.mutableConfiguration.present() == false && c.isValid());

	// A clear that starts at the end of the configuration keys touches nothing.
	c.applyMutation(MutationRef(MutationRef::ClearRange, "\xff/conf0"_sr, "\xff\xff"_sr));
	ASSERT(c.isValid());
	ASSERT(c.clear(KeyRangeRef(conf("storage_replicas"), conf("storage_replicas0"))));
	ASSERT(!c.clear(configKeys));
	ASSERT(c.mutableConfiguration.get().empty() && c.storageReplicas == -1);

	DatabaseConfiguration d = triple();
	d.applyMutation(MutationRef(MutationRef::ClearRange, "\xff/"_sr, "\xff\xff"_sr));
	ASSERT(d.mutableConfiguration.get().empty());
	ASSERT_EQ(errorCodeOf([&] { d.applyMutation(MutationRef(MutationRef::ClearRange, "b"_sr, "a"_sr)); }),
	          error_code_inverted_range);

	// The same key-values set in another order compare equal; queries work in both forms.
	DatabaseConfiguration a, b;
	a.set(conf("logs"), "4"_sr);
	a.set(conf("resolvers"), "2"_sr);
	b.set(conf("resolvers"), "2"_sr);
	b.set(conf("logs"), "4"_sr);
	ASSERT(a.get(conf("logs")).get() == "4"_sr);
	ASSERT(a == b);
	ASSERT(!a.mutableConfiguration.present() && a.get(conf("logs")).get() == "4"_sr);
	ASSERT(a.isExplicitlySet("resolvers"_sr) && !a.get(conf("log")).present());
	b.set(conf("logs"), "5"_sr);
	ASSERT(!(a == b));
	co_return Void();
}

TEST_CASE("/qvnclient/databaseConfiguration/excludedLocalities") {
	const LocalityData process(Optional<Key>(), Key("z1"_sr), Key("m1"_sr), Optional<Key>());
	DatabaseConfiguration c = triple();
	ASSERT(!c.isExcludedLocality(process) && c.getExcludedLocalities().empty());
	c.set(StringRef(encodeFailedLocalityKey("locality_zoneid:z1")), ""_sr);
	ASSERT(c.isExcludedLocality(process));
	c.set(StringRef(encodeExcludedLocalityKey("locality_machineid:m2")), ""_sr);
	c.set(StringRef(encodeExcludedLocalityKey("locality_zoneid:z1")), ""_sr);
	ASSERT(c.getExcludedLocalities() == (std::set<std::string>{"locality_machineid:m2", "locality_zoneid:z1"}));
	// Queries answer the same in the immutable form; a process without the zone is not excluded.
	ASSERT(c.isExcludedLocality(process) && !c.mutableConfiguration.present());
	ASSERT(!c.isExcludedLocality(LocalityData(Optional<Key>(), Key("z2"_sr), Optional<Key>(), Optional<Key>())));

	// Locality texts are copied byte for byte; keys outside the prefix are refused.
	ASSERT(decodeFailedLocalityKey(StringRef(encodeFailedLocalityKey("a:b/c"))) == "a:b/c");
	ASSERT(decodeExcludedLocalityKey(StringRef(encodeExcludedLocalityKey(""))).empty());
	ASSERT_EQ(errorCodeOf([] { decodeExcludedLocalityKey(StringRef(encodeFailedLocalityKey("x"))); }),
	          error_code_internal_error);
	co_return Void();
}

TEST_CASE("/qvnclient/databaseConfiguration/proxySplit") {
	const struct {
		std::vector<std::pair<const char*, const char*>> keys;
		int commit, grv;
	} cases[] = {
	    {{{"proxies", "10"}}, 8, 2},
	    {{{"proxies", "2"}}, 1, 1},
	    {{{"proxies", "40"}}, 36, 4},
	    {{{"proxies", "1"}}, -1, -1},
	    {{{"commit_proxies", "4"}, {"proxies", "10"}}, 4, 6},
	    {{{"commit_proxies", "12"}, {"proxies", "10"}}, 9, 1},
	    {{{"grv_proxies", "3"}, {"commit_proxies", "-1"}, {"proxies", "10"}}, 7, 3},
	    {{{"grv_proxies", "10"}, {"commit_proxies", "-1"}, {"proxies", "10"}}, 1, 9},
	    {{{"grv_proxies", "3"}, {"commit_proxies", "3"}, {"proxies", "10"}}, 3, 3},
	    {{{"grv_proxies", "0"}, {"proxies", "10"}}, -1, 0},
	};
	for (const auto& c : cases) {
		DatabaseConfiguration config;
		for (const auto& [name, value] : c.keys)
			config.set(conf(name), StringRef(std::string_view(value)));
		ASSERT_EQ(config.commitProxies, c.commit);
		ASSERT_EQ(config.grvProxies, c.grv);
	}
	co_return Void();
}

TEST_CASE("/qvnclient/databaseConfiguration/overwriteCommitProxy") {
	DatabaseConfiguration conf1;
	for (auto [name, value] :
	     {std::pair{"grv_proxies", "5"}, {"proxies", "10"}, {"grv_proxies", "-1"}, {"commit_proxies", "-1"}})
		conf1.applyMutation(setConf(conf(name), value));
	DatabaseConfiguration conf2;
	for (auto [name, value] : {std::pair{"proxies", "10"}, {"grv_proxies", "-1"}, {"commit_proxies", "-1"}})
		conf2.applyMutation(setConf(conf(name), value));
	conf1.makeImmutable();
	conf2.makeImmutable();
	ASSERT(conf1 == conf2);
	ASSERT(conf1.getDesiredCommitProxies() == conf2.getDesiredCommitProxies());
	ASSERT(conf1.grvProxies == 2 && conf1.commitProxies == 8);
	co_return Void();
}
