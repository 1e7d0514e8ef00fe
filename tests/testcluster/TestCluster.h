// One in-memory cluster on this process's transport: a coordinator, a cluster controller, GRV
// and commit proxies and storage servers, all around one ClusterCore. Roles serve the client's
// own interface types; what they compute is kept simple but exact (versions, conflicts, shards).
// The test controls (split, move, faults, recover, lock) act on it directly. Network thread only.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ClusterCore.h"
#include "ShardMap.h"
#include "flow/actor/ActorCollection.h"
#include "flow/actor/AsyncVar.h"
#include "flow/net/NetworkAddress.h"
#include "flow/util/UID.h"
#include "qvnclient/interfaces/ClientDBInfo.h"
#include "qvnclient/interfaces/ClientLeaderRegInterface.h"
#include "qvnclient/interfaces/ClusterInterface.h"
#include "qvnclient/interfaces/CommitProxyInterface.h"
#include "qvnclient/interfaces/GrvProxyInterface.h"
#include "qvnclient/interfaces/LeaderInfo.h"
#include "qvnclient/interfaces/StorageServerInterface.h"
#include "qvnclient/interfaces/OpenDatabaseCoordRequest.h"

namespace testcluster {

struct TestClusterConfig {
	std::string clusterKey = "testcluster:0000000000000001"; // description:id
	int storageServers = 2;
	int replication = 1;
	int grvProxies = 1;
	int commitProxies = 1;
	std::vector<std::string> shardBoundaries;
	CoreSettings core;
	double watchTimeout = 30.0;
	int maxWatches = 10000;
	// Held long polls (leader, client information) per coordinator stream.
	int maxHeldPolls = 10000;
	// Requests that reach a commit proxy within this time share one batch.
	double commitBatchInterval = 0.0005;

	// Applies one --knob-NAME value; a problem text for an unknown name or a bad value.
	Optional<std::string> applyKnob(const std::string& name, const std::string& value);
};

// What a fault rule does to the requests it catches.
enum class FaultAction {
	Error,          // the request is answered with the error
	ErrorInMember,  // a storage read reply carries the error in its `error` member
	ApplyThenError, // a commit is applied, then answered with the error
	Hold,           // held until released (or the role is recovered away)
	Delay,          // answered after `seconds`
	Penalty,        // a storage reply carries `value` as its penalty
	Cached,         // a storage reply has its cached flag set
	Throttle,       // a GRV reply reports both priorities throttled
	StaleProxyId,   // a GRV reply names a proxy id nobody has
	ResetConnection // a commit is applied, then the requester's connection is closed
};

struct FaultRule {
	std::string role;   // "storage", "grv", "commit", "coordinator", "controller"
	int index = -1;     // -1: every instance of the role
	std::string stream; // "" : every stream
	int count = 1;      // requests still to catch
	FaultAction action = FaultAction::Error;
	int errorCode = 0;
	double seconds = 0;
	double value = 0;
};

struct CoordinatorStreams;

class TestCluster {
public:
	// `address` is the transport's public address (bound already).
	TestCluster(TestClusterConfig config, NetworkAddress address);
	~TestCluster();
	TestCluster(const TestCluster&) = delete;
	TestCluster& operator=(const TestCluster&) = delete;

	// Registers every role and commits the bootstrap keys.
	void start();

	std::string connectionString() const;
	ClusterCore& core() { return *clusterCore; }
	const ShardMap& shardMap() const { return shards; }
	const TestClusterConfig& config() const { return settings; }
	const LeaderInfo& leader() const { return currentLeader; }
	const ClientDBInfo& clientInfo() const { return dbInfo->get(); }
	const ClusterInterface& controller() const;
	const std::vector<StorageServerInterface>& storageInterfaces() const { return storageServers; }
	int storageCount() const { return int(storageServers.size()); }

	// Test controls. Each changes what clients see from the next request on.
	bool splitShard(const std::string& key);
	void moveShard(const std::string& key, std::vector<int> servers);
	void addFault(FaultRule rule);
	void clearFaults();
	// Answers the requests held by Hold rules (with their normal replies).
	void releaseHeld();
	void setStorageState(int server, bool stalled, bool failed);
	void jumpVersion(int64_t versions);
	// A new generation: controller, proxies, tokens, change id and client information id; the
	// old generation's held requests end with broken_promise, its held commits never apply.
	void recover();
	// The same from inside a role of the generation it ends: runs once the caller has returned.
	void recoverSoon();
	// The coordinator hands out a forward to `connectionString` from now on.
	void forward(const std::string& connectionString);
	void setLocked(bool locked);
	int64_t requestCount(const std::string& role, const std::string& stream) const;
	std::string lastRequest(const std::string& role, const std::string& stream) const;

	// For the roles.
	Optional<FaultRule> takeFault(const std::string& role, int index, const std::string& stream);
	void countRequest(const std::string& role, const std::string& stream, std::string summary);
	Future<Void> whenReleased() { return released.onTrigger(); }
	// Commits system rows in a batch of their own (a shard-map change, bootstrap).
	void commitSystemRows(const std::vector<std::pair<std::string, Optional<std::string>>>& rows);
	// Bytes of the connection string the coordinators file.
	Reference<AsyncVar<ClientDBInfo>> clientInfoVar() { return dbInfo; }
	Reference<AsyncVar<LeaderInfo>> leaderVar() { return leaderInfo; }
	bool storageStalled(int server) const { return storageState[size_t(server)].stalled; }
	bool storageFailed(int server) const { return storageState[size_t(server)].failed; }
	Future<Void> whenStorageRestored(int server) { return storageState[size_t(server)].restored.onTrigger(); }

private:
	struct StorageState {
		bool stalled = false;
		bool failed = false;
		AsyncTrigger restored;
	};
	struct Generation;

	void startGeneration();
	void publishShardMap();
	std::vector<std::pair<std::string, Optional<std::string>>> shardMapRows() const;

	TestClusterConfig settings;
	NetworkAddress address;
	std::unique_ptr<ClusterCore> clusterCore;
	ShardMap shards;
	std::vector<StorageServerInterface> storageServers;
	std::vector<StorageState> storageState;
	ActorCollection storageActors{ false };
	ActorCollection coordinatorActors{ false };
	std::unique_ptr<CoordinatorStreams> coordinator;
	std::unique_ptr<Generation> generation;
	UID clusterIdentity;
	LeaderInfo currentLeader;
	Reference<AsyncVar<LeaderInfo>> leaderInfo;
	Reference<AsyncVar<ClientDBInfo>> dbInfo;
	std::vector<FaultRule> faults;
	AsyncTrigger released;
	std::map<std::string, int64_t> counts;
	std::map<std::string, std::string> lastRequests;
	Future<Void> ticker;
	Future<Void> pendingRecovery;
};

} // namespace testcluster
