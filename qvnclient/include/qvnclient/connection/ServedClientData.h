// The client information for a process that serves other clients: the status records it keeps of
// them (ServedClientData), the summary of those records that it sends the cluster controller
// (makeOpenDatabaseRequest), and the monitors that find the controller through the coordinators'
// nominees and keep the served clients' information current (monitorLeaderAndGetClientInfo,
// getClientInfoFromLeader). Part of the library's interface; nothing in the tools starts it.
#pragma once

#include <map>
#include <vector>

#include "flow/actor/AsyncVar.h"
#include "flow/actor/Future.h"
#include "flow/memory/KeyValueRef.h"
#include "flow/memory/Standalone.h"
#include "flow/memory/VectorRef.h"
#include "flow/net/Hostname.h"
#include "flow/net/NetworkAddress.h"
#include "flow/util/Optional.h"
#include "flow/util/Reference.h"
#include "flow/util/Void.h"
#include "qvnclient/interfaces/ClientDBInfo.h"
#include "qvnclient/interfaces/ClientVersionRecord.h"
#include "qvnclient/interfaces/ClusterInterface.h"
#include "qvnclient/interfaces/LeaderInfo.h"
#include "qvnclient/interfaces/OpenDatabaseRequest.h"
#include "qvnrpc/rpc/CachedSerialization.h"

// What one served client last reported.
struct ClientStatusEntry {
	Key logGroup;
	Standalone<VectorRef<ClientVersionRecord>> reportedVersions;
	Standalone<VectorRef<StringRef>> reportedIssues;
};

struct ServedClientData {
	std::map<NetworkAddress, ClientStatusEntry> clientStatuses;
	Reference<AsyncVar<CachedSerialization<ClientDBInfo>>> cachedClientInfo;

	ServedClientData() : cachedClientInfo(makeReference<AsyncVar<CachedSerialization<ClientDBInfo>>>()) {}
	explicit ServedClientData(Reference<AsyncVar<CachedSerialization<ClientDBInfo>>> cachedClientInfo)
	    : cachedClientInfo(cachedClientInfo) {}
};

// The summary of `clientStatuses` in address order: every reported text, every version, and each
// versioned client's highest protocol, counted with at most CLIENT_EXAMPLE_AMOUNT examples each.
// A client that lists no versions counts under the all-"Unknown" version and not in clientCount.
// The request owns copies of everything it holds.
OpenDatabaseRequest makeOpenDatabaseRequest(const std::map<NetworkAddress, ClientStatusEntry>& clientStatuses);

// Asks the controller in `decodedLeader` for the client information, sending the served clients'
// summary (rebuilt at most once per MAX_CLIENT_STATUS_AGE), and publishes every answer with a new
// id. A leader change drops the outstanding request. Never ends with a value.
Future<Void> getClientInfoFromLeader(Reference<AsyncVar<Optional<ClusterControllerClientInterface>>> decodedLeader,
                                     ServedClientData* servedClients);

// Follows the nominees of the given coordinators, decodes the chosen controller and keeps the
// served clients' information current through it. A forward is passed on as a ClientDBInfo that
// only forwards (with a new id) and ends it with Void; `leaderRecord` holds the chosen nominee.
Future<Void> monitorLeaderAndGetClientInfo(Key clusterKey, std::vector<Hostname> coordinatorHostnames,
                                           std::vector<NetworkAddress> coordinators, ServedClientData* servedClients,
                                           Reference<AsyncVar<Optional<LeaderInfo>>> leaderRecord);
