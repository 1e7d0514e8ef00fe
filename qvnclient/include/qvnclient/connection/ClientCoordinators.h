// ClientCoordinators: the client-facing handles of every coordinator of one connection string,
// host-name coordinators first (in the string's order), then address coordinators, with the
// cluster key every coordinator request carries and the record the string came from. The monitors
// build one per generation and index their per-coordinator state by this order.
#pragma once

#include <vector>

#include "flow/memory/KeyValueRef.h"
#include "flow/net/NetworkAddress.h"
#include "flow/util/Reference.h"
#include "qvnclient/connection/IClusterConnectionRecord.h"
#include "qvnclient/interfaces/ClientLeaderRegInterface.h"

class ClientCoordinators {
public:
	std::vector<ClientLeaderRegInterface> clientLeaderServers;
	Key clusterKeyText;
	Reference<IClusterConnectionRecord> connectionRecord;

	ClientCoordinators() = default;
	// The coordinators of the string `record` holds now; a later change of the record is not seen.
	explicit ClientCoordinators(Reference<IClusterConnectionRecord> record);
	// Address coordinators alone, kept in a memory record; throws connection_string_invalid for a
	// duplicate address or a bad key.
	ClientCoordinators(Key clusterKey, const std::vector<NetworkAddress>& coordinators);
};

// The handles of `connectionString`'s coordinators in the order above.
std::vector<ClientLeaderRegInterface> coordinatorHandles(const ClusterConnectionString& connectionString);
