// The configuration's JSON object and configure text by example: named redundancy modes, explicit
// replica members, members written only when set, and the configure tokens of a JSON object.
#include "qvnclient/config/DatabaseConfiguration.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "flow/actor/ErrorCodeOf.h"
#include "flow/actor/UnitTest.h"

namespace {
using Pairs = std::vector<std::pair<const char*, const char*>>;

// A configuration read from "\xff/conf/" pairs, as the cluster's keys are read.
DatabaseConfiguration configured(const Pairs& extra) {
	Pairs pairs = {{"initialized", ""},   {"log_anti_quorum", "0"}, {"log_engine", "2"},
	               {"log_replicas", "3"}, {"storage_engine", "2"},  {"storage_replicas", "3"}};
	pairs.insert(pairs.end(), extra.begin(), extra.end());
	std::map<std::string, std::string> sorted;
	for (const auto& [name, value] : pairs)
		sorted[configKey(StringRef(std::string_view(name))).toString()] = value;
	Standalone<VectorRef<KeyValueRef>> kvs;
	for (const auto& [key, value] : sorted)
		kvs.pushBackCopy(kvs.arena(), KeyValueRef(StringRef(key), StringRef(value)));
	DatabaseConfiguration c;
	c.fromKeyValues(kvs);
	return c;
}

Reference<IReplicationPolicy> across(int count, const char* key, Reference<IReplicationPolicy> sub) {
	return makeReference<PolicyAcross>(count, key, sub);
}
} // namespace

TEST_CASE("/qvnclient/databaseConfiguration/configureText") {
	const DatabaseConfiguration triple = configured({});
	ASSERT_EQ(toConfigureString(triple.toJSON()),
	          std::string(" backup_worker_enabled:=0 blob_granules_enabled:=0 commit_proxies:=3 "
	                      "encryption_at_rest_mode=disabled grv_proxies:=1 log_engine=ssd-2 log_spill:=2 logs:=3 "
	                      "perpetual_storage_wiggle:=0 perpetual_storage_wiggle_engine=none proxies:=4 triple "
	                      "resolvers:=1 storage_engine=ssd-2 storage_migration_type=disabled tenant_mode=disabled "
	                      "usable_regions:=1"));
	ASSERT(triple.toString().starts_with("{\"backup_worker_enabled\":0,\"blob_granules_enabled\":0,"));
	ASSERT(triple.toString().find(' ') == std::string::npos);
	ASSERT(DatabaseConfiguration().toJSON().empty());

	ASSERT_EQ(toConfigureString(nlohmann::json::object()), std::string(" log_engine=ssd-2"));
	ASSERT_EQ(toConfigureString({{"regions", nlohmann::json::array({1, 2})}, {"n", 4294967297ULL}}),
	          std::string(" n:=1 regions=[1,2] log_engine=ssd-2"));
	for (const nlohmann::json& bad : {nlohmann::json{{"flag", true}}, nlohmann::json{{"x", 1.5}},
	                                  nlohmann::json{{"o", nlohmann::json::object()}}, nlohmann::json{{"z", nullptr}}})
		ASSERT_EQ(errorCodeOf([&] { toConfigureString(bad); }), error_code_invalid_config_db_key);
	co_return Void();
}

TEST_CASE("/qvnclient/databaseConfiguration/toJSONMembers") {
	using Check = std::function<bool(const nlohmann::json&)>;
	using Change = std::function<void(DatabaseConfiguration&)>;
	auto has = [](const char* name) { return Check([=](const nlohmann::json& j) { return j.contains(name); }); };
	auto lacks = [](const char* name) { return Check([=](const nlohmann::json& j) { return !j.contains(name); }); };
	const auto dcLog = across(2, "dcid", across(2, "zoneid", makeReference<PolicyOne>()));
	const struct {
		Pairs pairs;
		Change change;
		bool omitPolicies;
		std::vector<Check> checks;
	} cases[] = {
	    // Anti-quorum 1 is not "triple".
	    {{{"log_anti_quorum", "1"}},
	     {},
	     false,
	     {lacks("redundancy_mode"), has("log_anti_quorum"), has("log_replication_policy")}},
	    // 4 and 6 replicas with the data-centre log policy but another storage policy.
	    {{{"log_replicas", "4"}, {"storage_replicas", "6"}},
	     [&](auto& c) { c.logReplicationPolicy = dcLog; },
	     false,
	     {lacks("redundancy_mode"), [](auto& j) { return j.at("log_replication_policy") == "dcid^2 x zoneid^2 x 1"; },
	      [](auto& j) { return j.at("storage_replication_policy") == "zoneid^6 x 1"; }}},
	    {{{"log_replicas", "4"}, {"storage_replicas", "6"}},
	     [&](auto& c) {
		     c.logReplicationPolicy = dcLog;
		     c.storageReplicationPolicy = across(3, "dcid", across(2, "zoneid", makeReference<PolicyOne>()));
	     },
	     false,
	     {[](auto& j) { return j.at("redundancy_mode") == "three_datacenter"; }}},
	    {{{"remote_log_replicas", "5"}},
	     {},
	     false,
	     {[](auto& j) { return j.at("remote_log_policy") == "zoneid^5 x 1"; }, has("remote_log_replicas")}},
	    {{{"remote_log_replicas", "5"}, {"log_anti_quorum", "1"}},
	     {},
	     true,
	     {lacks("remote_log_policy"), lacks("log_replication_policy"), lacks("storage_replication_policy")}},
	    {{{"remote_log_replicas", "2"}}, {}, false, {[](auto& j) {
		     return j.at("remote_redundancy_mode") == "remote_double";
	     }}},
	    {{{"log_version", "6"}}, {}, false, {[](auto& j) { return j.at("log_version") == 6; }}},
	    {{}, {}, false, {lacks("log_version"), lacks("auto_logs"), lacks("log_routers"), lacks("tss_count")}},
	    {{}, [](auto& c) { c.logVersion = 7; }, false, {[](auto& j) { return j.at("log_version") == 7; }}},
	    {{{"auto_logs", "3"}}, {}, false, {[](auto& j) { return j.at("auto_logs") == 3; }}},
	    {{}, [](auto& c) { c.autoLogs = 5; }, false, {[](auto& j) { return j.at("auto_logs") == 5; }}},
	    {{{"tss_count", "1"}, {"tss_storage_engine", "1"}}, {}, false, {[](auto& j) {
		     return j.at("tss_storage_engine") == "memory" && j.at("tss_count") == 1;
	     }}},
	    {{},
	     [](auto& c) { c.perpetualStorageWiggleEngine = KeyValueStoreType(); },
	     false,
	     {lacks("perpetual_storage_wiggle_engine")}},
	    {{{"tenant_mode", "1"}, {"encryption_at_rest_mode", "2"}, {"storage_migration_type", "3"}},
	     {},
	     false,
	     {[](auto& j) {
		     return j.at("tenant_mode") == "optional_experimental" &&
		            j.at("encryption_at_rest_mode") == "cluster_aware" && j.at("storage_migration_type") == "gradual";
	     }}},
	};
	for (const auto& c : cases) {
		DatabaseConfiguration config = configured(c.pairs);
		if (c.change) c.change(config);
		const nlohmann::json j = config.toJSON(c.omitPolicies);
		for (const Check& check : c.checks)
			ASSERT(check(j));
	}
	co_return Void();
}
