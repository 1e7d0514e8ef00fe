// The regions of a configuration: each a primary data centre with its satellites and satellite
// log settings, parsed from the JSON value of the "regions" configuration key and written back.
#pragma once

#include <vector>

#include <nlohmann/json.hpp>

#include "flow/util/Reference.h"
#include "qvnclient/types/Key.h"
#include "qvnrpc/replication/ReplicationPolicy.h"

struct SatelliteInfo {
	Key dcId;
	int32_t priority = 0;
	int32_t satelliteLogs = -1;
};

struct RegionInfo {
	Key dcId;
	int32_t priority = 0;

	Reference<IReplicationPolicy> satelliteLogPolicy;
	int32_t satelliteLogs = -1;
	int32_t satelliteLogReplicas = 0;
	int32_t satelliteAntiQuorum = 0;
	int32_t satelliteUsableDcs = 1;

	Reference<IReplicationPolicy> satelliteLogPolicyFallback;
	int32_t satelliteLogReplicasFallback = 0;
	int32_t satelliteAntiQuorumFallback = 0;
	int32_t satelliteUsableDcsFallback = 0;

	std::vector<SatelliteInfo> satellites;
};

// Replaces `regions` with the list stored in `value` (versioned JSON text), highest priority
// first. A value that cannot be read or interpreted leaves the list empty.
void parseRegions(std::vector<RegionInfo>& regions, ValueRef value);

// The regions as a JSON array, satellite settings as a mode word where the numbers match one.
nlohmann::json regionsToJSON(const std::vector<RegionInfo>& regions);
