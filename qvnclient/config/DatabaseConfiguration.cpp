// The configuration record: reset values, the configuration keys it understands, the raw
// key-value store and its mutations, default policies, validity and the proxy-count split.
#include "qvnclient/config/DatabaseConfiguration.h"

#include <algorithm>
#include <cstdlib>
#include <regex>

#include "flow/actor/Assert.h"
#include "flow/serialize/BinaryReader.h"
#include "flow/trace/Trace.h"
#include "qvnclient/keys/ExclusionKeys.h"
#include "qvnclient/knobs/KnobCollections.h"
#include "qvnclient/keys/SystemKeys.h"

namespace {
// Numbers outside [0, limit] (compared unsigned) become `otherwise`.
int32_t inRange(int32_t v, uint32_t limit, int32_t otherwise) {
	return uint32_t(v) <= limit ? v : otherwise;
}

KeyValueStoreType storeType(int32_t v) {
	return KeyValueStoreType(uint32_t(inRange(v, KeyValueStoreType::NONE, KeyValueStoreType::END)));
}

Reference<IReplicationPolicy> acrossZones(int32_t count) {
	return makeReference<PolicyAcross>(count, "zoneid", makeReference<PolicyOne>());
}

bool startsWith(StringRef s, const char* prefix) {
	return s.startsWith(StringRef(std::string_view(prefix)));
}
} // namespace

Key configKey(StringRef name) {
	Arena arena;
	const StringRef key = name.withPrefix(configKeysPrefix, arena);
	return Key(key, arena);
}

int32_t parseInt(ValueRef value) {
	const std::string text = value.toString(); // strtol needs the terminating NUL
	return int32_t(uint32_t(std::strtol(text.c_str(), nullptr, 10)));
}

void parsePolicy(Reference<IReplicationPolicy>* policy, ValueRef value) {
	BinaryReader reader(value.begin(), value.size(), IncludeVersion());
	serializePolicy(reader, *policy);
}

int32_t tenantModeFromValue(Optional<ValueRef> value) {
	return value.present() ? inRange(parseInt(value.get()), 2, 0) : 0;
}

int32_t encryptionModeFromValue(Optional<ValueRef> value) {
	return value.present() ? inRange(parseInt(value.get()), 2, 0) : 0;
}

DatabaseConfiguration::DatabaseConfiguration() {
	resetInternal();
}

void DatabaseConfiguration::resetInternal() {
	initialized = false;
	commitProxies = grvProxies = resolvers = logs = logAntiQuorum = logReplicas = storageReplicas = -1;
	logVersion = 6;
	logEngine = KeyValueStoreType::END;
	logSpill = 2;
	storageEngine = KeyValueStoreType::END;
	tssCount = 0;
	tssStorageEngine = KeyValueStoreType::END;
	perpetualStorageWiggleEngine = KeyValueStoreType::NONE;
	autoCommitProxies = CLIENT_KNOBS->DEFAULT_AUTO_COMMIT_PROXIES;
	autoGrvProxies = CLIENT_KNOBS->DEFAULT_AUTO_GRV_PROXIES;
	autoResolvers = CLIENT_KNOBS->DEFAULT_AUTO_RESOLVERS;
	autoLogs = CLIENT_KNOBS->DEFAULT_AUTO_LOGS;
	usableRegions = 1;
	regions.clear();
	logReplicationPolicy.clear();
	storageReplicationPolicy.clear();
	remoteLogPolicy.clear();
	repopulateAntiQuorum = 0;
	logRouters = -1;
	remoteLogs = -1;
	remoteLogReplicas = 0;
	backupWorkerEnabled = false;
	perpetualStorageWiggle = 0;
	perpetualStorageWiggleLocality = "0";
	storageMigrationType = 1;
	blobGranulesEnabled = false;
	tenantMode = 0;
	encryptionAtRestMode = 0;
}

void DatabaseConfiguration::fromKeyValues(Standalone<VectorRef<KeyValueRef>> rawConfig) {
	resetInternal();
	rawConfiguration = rawConfig;
	for (const KeyValueRef& kv : rawConfig)
		setInternal(kv.key, kv.value);
	fillDefaultPolicies();
}

bool DatabaseConfiguration::setInternal(KeyRef key, ValueRef value) {
	// The prefix is skipped, not compared.
	UNSTOPPABLE_ASSERT(configKeysPrefix.size() <= key.size());
	const StringRef name = key.substr(configKeysPrefix.size());
	auto is = [&](const char* text) { return name == StringRef(std::string_view(text)); };
	auto integer = [&] { return parseInt(value); };

	if (is("initialized")) {
		initialized = true;
	} else if (is("commit_proxies")) {
		commitProxies = integer();
		if (commitProxies == -1) overwriteProxiesCount();
	} else if (is("grv_proxies")) {
		grvProxies = integer();
		if (grvProxies == -1) overwriteProxiesCount();
	} else if (is("proxies")) {
		overwriteProxiesCount();
	} else if (is("resolvers")) {
		resolvers = integer();
	} else if (is("logs")) {
		logs = integer();
	} else if (is("log_replicas")) {
		logReplicas = integer();
		logAntiQuorum = std::min(logAntiQuorum, logReplicas / 2);
	} else if (is("log_anti_quorum")) {
		logAntiQuorum = integer();
		if (logReplicas > 0) logAntiQuorum = std::min(logAntiQuorum, logReplicas / 2);
	} else if (is("storage_replicas")) {
		storageReplicas = integer();
	} else if (is("tss_count")) {
		tssCount = integer();
	} else if (is("log_version")) {
		logVersion = integer() >= 7 ? 7 : 6;
	} else if (is("log_engine")) {
		logEngine = storeType(integer());
		// The memory engines are no longer offered for logs.
		if (logEngine == KeyValueStoreType::MEMORY || logEngine == KeyValueStoreType::MEMORY_RADIXTREE)
			logEngine = KeyValueStoreType::SSD_BTREE_V2;
	} else if (is("log_spill")) {
		logSpill = inRange(integer(), 2, 0);
	} else if (is("storage_engine")) {
		storageEngine = storeType(integer());
	} else if (is("tss_storage_engine")) {
		tssStorageEngine = storeType(integer());
	} else if (is("auto_commit_proxies")) {
		autoCommitProxies = integer();
	} else if (is("auto_grv_proxies")) {
		autoGrvProxies = integer();
	} else if (is("auto_resolvers")) {
		autoResolvers = integer();
	} else if (is("auto_logs")) {
		autoLogs = integer();
	} else if (is("storage_replication_policy")) {
		parsePolicy(&storageReplicationPolicy, value);
	} else if (is("log_replication_policy")) {
		parsePolicy(&logReplicationPolicy, value);
	} else if (is("log_routers")) {
		logRouters = integer();
	} else if (is("remote_logs")) {
		remoteLogs = integer();
	} else if (is("remote_log_replicas")) {
		remoteLogReplicas = integer();
	} else if (is("remote_log_policy")) {
		parsePolicy(&remoteLogPolicy, value);
	} else if (is("backup_worker_enabled")) {
		backupWorkerEnabled = integer() != 0;
	} else if (is("usable_regions")) {
		usableRegions = integer();
	} else if (is("repopulate_anti_quorum")) {
		repopulateAntiQuorum = integer();
	} else if (is("regions")) {
		parseRegions(regions, value);
	} else if (is("perpetual_storage_wiggle")) {
		perpetualStorageWiggle = integer();
	} else if (is("perpetual_storage_wiggle_locality")) {
		if (!isValidWiggleLocality(value.toString())) return false;
		perpetualStorageWiggleLocality = value.toString();
	} else if (is("perpetual_storage_wiggle_engine")) {
		perpetualStorageWiggleEngine = storeType(integer());
	} else if (is("storage_migration_type")) {
		storageMigrationType = inRange(integer(), 3, 0);
	} else if (is("tenant_mode")) {
		tenantMode = tenantModeFromValue(value);
	} else if (is("blob_granules_enabled")) {
		blobGranulesEnabled = integer() != 0;
	} else if (is("encryption_at_rest_mode")) {
		encryptionAtRestMode = encryptionModeFromValue(value);
	} else {
		// Exclusions live in the raw key-values only.
		return startsWith(name, "excluded/");
	}
	return true;
}

void DatabaseConfiguration::fillDefaultPolicies() {
	if (!storageReplicationPolicy) storageReplicationPolicy = acrossZones(storageReplicas);
	if (!logReplicationPolicy) logReplicationPolicy = acrossZones(logReplicas);
	if (remoteLogReplicas > 0 && !remoteLogPolicy) remoteLogPolicy = acrossZones(remoteLogReplicas);
	for (RegionInfo& r : regions) {
		if (r.satelliteLogReplicas > 0 && !r.satelliteLogPolicy)
			r.satelliteLogPolicy = acrossZones(r.satelliteLogReplicas);
		if (r.satelliteLogReplicasFallback > 0 && !r.satelliteLogPolicyFallback)
			r.satelliteLogPolicyFallback = acrossZones(r.satelliteLogReplicasFallback);
	}
}

bool DatabaseConfiguration::isValid() const {
	const bool countsValid =
	    initialized && logAntiQuorum >= 0 && logReplicas > 0 && logAntiQuorum <= logReplicas / 2 &&
	    storageReplicas > 0 && getDesiredCommitProxies() > 0 && getDesiredGrvProxies() > 0 && getDesiredLogs() > 0 &&
	    getDesiredResolvers() > 0 && (logVersion == 6 || logVersion == 7) && logEngine != KeyValueStoreType::END &&
	    logSpill != 0 && storageEngine != KeyValueStoreType::END && autoCommitProxies > 0 && autoGrvProxies > 0 &&
	    autoResolvers > 0 && autoLogs > 0 && storageReplicationPolicy && logReplicationPolicy &&
	    getDesiredRemoteLogs() > 0 && remoteLogReplicas >= 0 && uint32_t(repopulateAntiQuorum) <= 1 &&
	    uint32_t(usableRegions) - 1 <= 1 && regions.size() <= 2 && (usableRegions != 2 || regions.size() == 2);
	if (!countsValid) return false;
	// The three-data-centre log policy cannot serve a configuration with regions.
	if (!regions.empty() && (regions[0].priority < 0 || logReplicationPolicy->info() == "dcid^2 x zoneid^2 x 1"))
		return false;
	if (uint32_t(perpetualStorageWiggle) > 1 || storageMigrationType == 0 ||
	    !isValidWiggleLocality(perpetualStorageWiggleLocality) || uint32_t(tenantMode) > 2 ||
	    uint32_t(encryptionAtRestMode) > 2)
		return false;

	std::vector<Key> regionIds{Key()};
	auto holds = [](const std::vector<Key>& ids, const Key& id) {
		return std::find(ids.begin(), ids.end(), id) != ids.end();
	};
	for (const RegionInfo& r : regions) {
		if (holds(regionIds, r.dcId) || r.satelliteLogReplicas < 0 || r.satelliteAntiQuorum < 0 ||
		    r.satelliteUsableDcs <= 0)
			return false;
		if (r.satelliteLogReplicas != 0 && (!r.satelliteLogPolicy || r.satellites.empty())) return false;
		if (r.satelliteUsableDcsFallback != 0 && (r.satelliteLogReplicas == 0 || r.satelliteLogReplicasFallback <= 0))
			return false;
		regionIds.push_back(r.dcId);
		std::vector<Key> satelliteIds{Key(), r.dcId};
		for (const SatelliteInfo& s : r.satellites) {
			if (holds(satelliteIds, s.dcId)) return false;
			satelliteIds.push_back(s.dcId);
		}
	}
	return true;
}

bool DatabaseConfiguration::isValidWiggleLocality(const std::string& locality) {
	static const std::regex pairs(R"(([\w_]+:[\w\-_\.0-9]+)(;[\w_]+:[\w\-_\.0-9]+)*)", std::regex::ECMAScript);
	return locality == "0" || std::regex_match(locality, pairs);
}

Optional<ValueRef> DatabaseConfiguration::get(KeyRef key) const {
	if (mutableConfiguration.present()) {
		auto it = mutableConfiguration.get().find(key.toString());
		if (it == mutableConfiguration.get().end()) return {};
		return ValueRef(it->second);
	}
	auto it = std::lower_bound(rawConfiguration.begin(), rawConfiguration.end(), key,
	                           [](const KeyValueRef& kv, KeyRef k) { return kv.key < k; });
	if (it == rawConfiguration.end() || it->key != key) return {};
	return it->value;
}

bool DatabaseConfiguration::set(KeyRef key, ValueRef value) {
	makeMutable();
	mutableConfiguration.get()[key.toString()] = value.toString();
	return setInternal(key, value);
}

bool DatabaseConfiguration::clear(KeyRangeRef range) {
	makeMutable();
	auto& map = mutableConfiguration.get();
	map.erase(map.lower_bound(range.begin.toString()), map.lower_bound(range.end.toString()));
	const bool wasValid = isValid();
	resetInternal();
	for (const auto& [key, value] : map)
		setInternal(StringRef(key), StringRef(value));
	return wasValid && !isValid();
}

bool DatabaseConfiguration::touchesConfiguration(MutationRef m) const {
	if (m.type == MutationRef::SetValue) return m.param1.startsWith(configKeysPrefix);
	if (m.type == MutationRef::ClearRange) return KeyRangeRef(m.param1, m.param2).intersects(configKeys);
	return false;
}

void DatabaseConfiguration::applyMutation(MutationRef m) {
	if (!touchesConfiguration(m)) return;
	if (m.type == MutationRef::SetValue)
		set(m.param1, m.param2);
	else
		clear(KeyRangeRef(m.param1, m.param2) & configKeys);
}

bool DatabaseConfiguration::isExplicitlySet(StringRef name) const {
	const Key key = configKey(name);
	if (mutableConfiguration.present()) return mutableConfiguration.get().contains(key.toString());
	return std::any_of(rawConfiguration.begin(), rawConfiguration.end(),
	                   [&](const KeyValueRef& kv) { return kv.key == key; });
}

void DatabaseConfiguration::makeMutable() {
	if (mutableConfiguration.present()) return;
	std::map<std::string, std::string> map;
	for (const KeyValueRef& kv : rawConfiguration)
		map[kv.key.toString()] = kv.value.toString();
	mutableConfiguration = std::move(map);
	rawConfiguration = Standalone<VectorRef<KeyValueRef>>();
}

void DatabaseConfiguration::makeImmutable() const {
	if (!mutableConfiguration.present()) return;
	Standalone<VectorRef<KeyValueRef>> list;
	for (const auto& [key, value] : mutableConfiguration.get())
		list.pushBackCopy(list.arena(), KeyValueRef(StringRef(key), StringRef(value)));
	rawConfiguration = list;
	mutableConfiguration = Optional<std::map<std::string, std::string>>();
}

bool DatabaseConfiguration::operator==(const DatabaseConfiguration& other) const {
	makeImmutable();
	other.makeImmutable();
	return std::equal(rawConfiguration.begin(), rawConfiguration.end(), other.rawConfiguration.begin(),
	                  other.rawConfiguration.end());
}

bool DatabaseConfiguration::isExcludedLocality(const LocalityData& locality) const {
	for (const auto& [key, value] : locality.data) {
		if (!value.present()) continue;
		const std::string text = "locality_" + key.toString() + ":" + value.get().toString();
		if (get(StringRef(encodeExcludedLocalityKey(text))).present() ||
		    get(StringRef(encodeFailedLocalityKey(text))).present())
			return true;
	}
	return false;
}

std::set<std::string> DatabaseConfiguration::getExcludedLocalities() const {
	makeImmutable();
	std::set<std::string> localities;
	auto collect = [&](KeyRangeRef range, std::string (*decode)(KeyRef)) {
		auto byKey = [](const KeyValueRef& kv, KeyRef k) { return kv.key < k; };
		auto it = std::lower_bound(rawConfiguration.begin(), rawConfiguration.end(), range.begin, byKey);
		auto end = std::lower_bound(rawConfiguration.begin(), rawConfiguration.end(), range.end, byKey);
		for (; it != end; ++it)
			localities.insert(decode(it->key));
	};
	collect(excludedLocalityKeys, decodeExcludedLocalityKey);
	collect(failedLocalityKeys, decodeFailedLocalityKey);
	return localities;
}

void DatabaseConfiguration::overwriteProxiesCount() {
	const Optional<ValueRef> commitValue = get(configKey("commit_proxies"_sr));
	const Optional<ValueRef> grvValue = get(configKey("grv_proxies"_sr));
	const Optional<ValueRef> proxiesValue = get(configKey("proxies"_sr));
	const int32_t rawCommit = commitValue.present() ? parseInt(commitValue.get()) : -1;
	const int32_t rawGrv = grvValue.present() ? parseInt(grvValue.get()) : -1;
	if (!proxiesValue.present()) return;
	const int32_t rawProxies = parseInt(proxiesValue.get());
	if (rawProxies < 2) return;
	TraceEvent(SevDebug, "OverwriteProxiesCount")
	    .detail("CPCount", commitProxies)
	    .detail("MutableCPCount", rawCommit)
	    .detail("GrvCount", grvProxies)
	    .detail("MutableGrvCPCount", rawGrv)
	    .detail("MutableProxiesCount", rawProxies);

	if (rawGrv == -1 && rawCommit > 0) {
		if (rawProxies > rawCommit) {
			grvProxies = rawProxies - rawCommit;
		} else {
			grvProxies = 1;
			commitProxies = rawProxies - 1;
		}
	} else if (rawGrv > 0 && rawCommit == -1) {
		if (rawProxies > rawGrv) {
			commitProxies = rawProxies - grvProxies;
		} else {
			commitProxies = 1;
			grvProxies = rawProxies - 1;
		}
	} else if (rawGrv == -1 && rawCommit == -1) {
		int32_t grv = rawProxies / (CLIENT_KNOBS->DEFAULT_COMMIT_GRV_PROXIES_RATIO + 1);
		grv = std::max(1, std::min(grv, int32_t(CLIENT_KNOBS->DEFAULT_MAX_GRV_PROXIES)));
		grvProxies = grv;
		commitProxies = rawProxies - grv;
	}
	TraceEvent(SevDebug, "OverwriteProxiesCountResult")
	    .detail("CommitProxyCount", commitProxies)
	    .detail("GrvProxyCount", grvProxies)
	    .detail("ProxyCount", rawProxies);
}
