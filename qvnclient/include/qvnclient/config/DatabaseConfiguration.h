// DatabaseConfiguration: the typed picture of a cluster's configuration, parsed from the keys
// under "\xff/conf/" and kept together with the raw key-values it came from. Built by the backup,
// restore and management code from what they read, and changed key by key or by mutations.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "flow/memory/KeyValueRef.h"
#include "flow/util/Optional.h"
#include "flow/util/Reference.h"
#include "flow/memory/VectorRef.h"
#include "qvnclient/types/Key.h"
#include "qvnclient/types/KeyRange.h"
#include "qvnclient/types/KeyValueStoreType.h"
#include "qvnrpc/replication/LocalityData.h"
#include "qvnclient/types/Mutation.h"
#include "qvnclient/config/RegionInfo.h"
#include "qvnrpc/replication/ReplicationPolicy.h"

// "\xff/conf/" + name.
Key configKey(StringRef name);

// Decimal text read like strtol on a NUL-terminated copy, keeping the low 32 bits; never fails.
int32_t parseInt(ValueRef value);
// A versioned serialized policy; "None" leaves the field empty.
void parsePolicy(Reference<IReplicationPolicy>* policy, ValueRef value);
// 0 when absent or outside 0 to 2.
int32_t tenantModeFromValue(Optional<ValueRef> value);
int32_t encryptionModeFromValue(Optional<ValueRef> value);

struct DatabaseConfiguration {
	DatabaseConfiguration();

	// Every parsed field back to its reset value; the raw key-values stay.
	void resetInternal();
	// Rebuilds the record from key-values sorted by key, then fills missing policies.
	void fromKeyValues(Standalone<VectorRef<KeyValueRef>> rawConfig);
	// Applies one configuration key; false when the name is not a configuration setting.
	bool setInternal(KeyRef key, ValueRef value);
	void fillDefaultPolicies();
	bool isValid() const;
	// "0", or key:value pairs separated by ";".
	static bool isValidWiggleLocality(const std::string& locality);

	int32_t getDesiredCommitProxies() const { return commitProxies == -1 ? autoCommitProxies : commitProxies; }
	int32_t getDesiredGrvProxies() const { return grvProxies == -1 ? autoGrvProxies : grvProxies; }
	int32_t getDesiredResolvers() const { return resolvers == -1 ? autoResolvers : resolvers; }
	int32_t getDesiredLogs() const { return logs == -1 ? autoLogs : logs; }
	int32_t getDesiredRemoteLogs() const { return remoteLogs == -1 ? getDesiredLogs() : remoteLogs; }

	// The raw store: the stored value of exactly `key`, valid until the next change.
	Optional<ValueRef> get(KeyRef key) const;
	// Stores the pair (also when setInternal refuses it) and applies it.
	bool set(KeyRef key, ValueRef value);
	// Removes the keys of the range and re-parses; true when a valid record became invalid.
	bool clear(KeyRangeRef range);
	// A set under "\xff/conf/" or a clear intersecting the configuration keys.
	void applyMutation(MutationRef m);
	bool touchesConfiguration(MutationRef m) const;
	bool isExplicitlySet(StringRef name) const;
	void makeMutable();
	// Changes the representation, not the content, so it may run on a const record.
	void makeImmutable() const;
	// Equal raw key-values; both records become immutable.
	bool operator==(const DatabaseConfiguration& other) const;

	// Whether "locality_<key>:<value>" of one of the process's localities is excluded or failed.
	bool isExcludedLocality(const LocalityData& locality) const;
	// Every excluded and failed locality text; the record becomes immutable.
	std::set<std::string> getExcludedLocalities() const;

	// Splits a total "proxies" count into commit and read-version proxies.
	void overwriteProxiesCount();

	// The settings as a JSON object, redundancy as a mode word where one fits; empty until
	// initialized. Policy texts are left out with omitPolicies.
	nlohmann::json toJSON(bool omitPolicies = false) const;
	// toJSON as compact text.
	std::string toString() const;

	bool initialized;
	int32_t commitProxies;
	int32_t autoCommitProxies;
	int32_t grvProxies;
	int32_t autoGrvProxies;
	int32_t resolvers;
	int32_t autoResolvers;
	Reference<IReplicationPolicy> logReplicationPolicy;
	int32_t logs;
	int32_t autoLogs;
	int32_t logAntiQuorum;
	int32_t logReplicas;
	int32_t logVersion;
	KeyValueStoreType logEngine;
	int32_t logSpill;
	Reference<IReplicationPolicy> storageReplicationPolicy;
	int32_t storageReplicas;
	KeyValueStoreType storageEngine;
	int32_t tssCount;
	KeyValueStoreType tssStorageEngine;
	int32_t logRouters;
	int32_t remoteLogs;
	int32_t remoteLogReplicas;
	Reference<IReplicationPolicy> remoteLogPolicy;
	bool backupWorkerEnabled;
	int32_t usableRegions;
	int32_t repopulateAntiQuorum;
	std::vector<RegionInfo> regions;
	int32_t perpetualStorageWiggle;
	std::string perpetualStorageWiggleLocality;
	KeyValueStoreType perpetualStorageWiggleEngine;
	int32_t storageMigrationType;
	bool blobGranulesEnabled;
	int32_t tenantMode;
	int32_t encryptionAtRestMode;

	// The raw key-values: while the map is present it holds the truth and the list is empty.
	mutable Optional<std::map<std::string, std::string>> mutableConfiguration;
	mutable Standalone<VectorRef<KeyValueRef>> rawConfiguration;
};

// The configure command's tokens for a configuration JSON object (name=value, name:=number and
// mode words, each after a blank); throws invalid_config_db_key on a member it cannot express.
std::string toConfigureString(const nlohmann::json& config);
