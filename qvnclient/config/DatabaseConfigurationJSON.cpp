// The configuration written out: its JSON object and compact text, and the configure command's
// tokens for such an object.
#include "qvnclient/config/DatabaseConfiguration.h"

#include <set>

#include "flow/actor/Assert.h"
#include "flow/actor/Error.h"
#include "qvnclient/knobs/KnobCollections.h"

namespace {
// The text of a mode number; a number outside the table is an internal error.
template <size_t N>
std::string modeText(const char* const (&texts)[N], int32_t mode) {
	if (mode >= 0 && size_t(mode) < N) return texts[mode];
	ASSERT(false);
	return "";
}

constexpr const char* storageMigrationTexts[] = {"unset", "disabled", "aggressive", "gradual"};
constexpr const char* tenantModeTexts[] = {"disabled", "optional_experimental", "required_experimental"};
constexpr const char* encryptionModeTexts[] = {"disabled", "domain_aware", "cluster_aware"};

// Rows tried in order; a null policy text matches any policy.
struct RedundancyMode {
	int32_t logReplicas;
	int32_t storageReplicas;
	const char* logPolicy;
	const char* storagePolicy;
	const char* word;
};
constexpr RedundancyMode redundancyModes[] = {
    {1, 1, nullptr, nullptr, "single"},
    {2, 2, nullptr, nullptr, "double"},
    {4, 6, "dcid^2 x zoneid^2 x 1", "dcid^3 x zoneid^2 x 1", "three_datacenter"},
    {4, 4, "dcid^2 x zoneid^2 x 1", "dcid^2 x zoneid^2 x 1", "three_datacenter_fallback"},
    {3, 3, nullptr, nullptr, "triple"},
    {4, 3, "data_hall^2 x zoneid^2 x 1", "data_hall^3 x 1", "three_data_hall"},
    {4, 2, "data_hall^2 x zoneid^2 x 1", "data_hall^2 x 1", "three_data_hall_fallback"},
};

constexpr const char* remoteRedundancyWords[] = {"remote_single", "remote_double", "remote_triple"};

const char* redundancyWord(const DatabaseConfiguration& c, const std::string& logPolicy,
                           const std::string& storagePolicy) {
	if (c.logAntiQuorum != 0) return nullptr;
	for (const RedundancyMode& m : redundancyModes) {
		if (m.logReplicas == c.logReplicas && m.storageReplicas == c.storageReplicas &&
		    (!m.logPolicy || logPolicy == m.logPolicy) && (!m.storagePolicy || storagePolicy == m.storagePolicy))
			return m.word;
	}
	return nullptr;
}

// A record built key by key may lack a policy; its text is then empty.
std::string policyText(const Reference<IReplicationPolicy>& policy) {
	return policy ? policy->info() : std::string();
}
} // namespace

nlohmann::json DatabaseConfiguration::toJSON(bool omitPolicies) const {
	nlohmann::json result = nlohmann::json::object();
	if (!initialized) return result;
	const std::string logPolicy = policyText(logReplicationPolicy);
	const std::string storagePolicy = policyText(storageReplicationPolicy);
	auto explicitly = [&](const char* name) { return isExplicitlySet(StringRef(std::string_view(name))); };

	if (const char* word = redundancyWord(*this, logPolicy, storagePolicy)) {
		result["redundancy_mode"] = word;
	} else {
		result["storage_replicas"] = storageReplicas;
		result["log_replicas"] = logReplicas;
		result["log_anti_quorum"] = logAntiQuorum;
		if (!omitPolicies) {
			result["storage_replication_policy"] = storagePolicy;
			result["log_replication_policy"] = logPolicy;
		}
	}
	if (logVersion > 6 || explicitly("log_version")) result["log_version"] = logVersion;
	result["log_engine"] = logEngine.toString();
	result["storage_engine"] = storageEngine.toString();
	if (tssCount > 0) {
		result["tss_count"] = tssCount;
		result["tss_storage_engine"] = tssStorageEngine.toString();
	}
	result["log_spill"] = logSpill;
	if (remoteLogReplicas >= 1 && remoteLogReplicas <= 3) {
		result["remote_redundancy_mode"] = remoteRedundancyWords[remoteLogReplicas - 1];
	} else if (remoteLogReplicas >= 4) {
		result["remote_log_replicas"] = remoteLogReplicas;
		if (!omitPolicies && remoteLogPolicy) result["remote_log_policy"] = remoteLogPolicy->info();
	}
	result["usable_regions"] = usableRegions;
	if (!regions.empty()) result["regions"] = regionsToJSON(regions);
	result["logs"] = getDesiredLogs();
	result["commit_proxies"] = getDesiredCommitProxies();
	result["grv_proxies"] = getDesiredGrvProxies();
	result["proxies"] = getDesiredCommitProxies() + getDesiredGrvProxies();
	result["resolvers"] = getDesiredResolvers();
	if (logRouters != -1 || explicitly("log_routers")) result["log_routers"] = logRouters;
	if (remoteLogs != -1 || explicitly("remote_logs")) result["remote_logs"] = remoteLogs;
	if (repopulateAntiQuorum != 0 || explicitly("repopulate_anti_quorum"))
		result["repopulate_anti_quorum"] = repopulateAntiQuorum;

	const struct {
		const char* name;
		int32_t value;
		int32_t knobDefault;
	} autoCounts[] = {
	    {"auto_commit_proxies", autoCommitProxies, CLIENT_KNOBS->DEFAULT_AUTO_COMMIT_PROXIES},
	    {"auto_grv_proxies", autoGrvProxies, CLIENT_KNOBS->DEFAULT_AUTO_GRV_PROXIES},
	    {"auto_resolvers", autoResolvers, CLIENT_KNOBS->DEFAULT_AUTO_RESOLVERS},
	    {"auto_logs", autoLogs, CLIENT_KNOBS->DEFAULT_AUTO_LOGS},
	};
	for (const auto& a : autoCounts) {
		if (a.value != a.knobDefault || explicitly(a.name)) result[a.name] = a.value;
	}

	result["backup_worker_enabled"] = int32_t(backupWorkerEnabled);
	result["perpetual_storage_wiggle"] = perpetualStorageWiggle;
	result["perpetual_storage_wiggle_locality"] = perpetualStorageWiggleLocality;
	if (perpetualStorageWiggleEngine != KeyValueStoreType::END)
		result["perpetual_storage_wiggle_engine"] = perpetualStorageWiggleEngine.toString();
	result["storage_migration_type"] = modeText(storageMigrationTexts, storageMigrationType);
	result["blob_granules_enabled"] = int32_t(blobGranulesEnabled);
	result["tenant_mode"] = modeText(tenantModeTexts, tenantMode);
	result["encryption_at_rest_mode"] = modeText(encryptionModeTexts, encryptionAtRestMode);
	return result;
}

std::string DatabaseConfiguration::toString() const {
	return toJSON().dump();
}

std::string toConfigureString(const nlohmann::json& config) {
	static const std::set<std::string> skipped = {"tss_storage_engine", "perpetual_storage_wiggle_locality"};
	static const std::set<std::string> assigned = {
	    "storage_migration_type", "tenant_mode", "encryption_at_rest_mode",
	    "storage_engine",         "log_engine",  "perpetual_storage_wiggle_engine"};
	std::string result;
	if (!config.is_object()) throw invalid_config_db_key();
	for (const auto& [name, value] : config.items()) {
		if (skipped.contains(name)) continue;
		result += " ";
		if (value.is_number_integer()) {
			const int32_t low = value.is_number_unsigned() ? int32_t(uint32_t(value.get<uint64_t>()))
			                                               : int32_t(uint32_t(value.get<int64_t>()));
			result += name + ":=" + std::to_string(low);
		} else if (value.is_string()) {
			result += assigned.contains(name) ? name + "=" + value.get<std::string>() : value.get<std::string>();
		} else if (value.is_array()) {
			result += name + "=" + value.dump();
		} else {
			throw invalid_config_db_key();
		}
	}
	if (!config.contains("log_engine")) result += " log_engine=ssd-2";
	return result;
}
