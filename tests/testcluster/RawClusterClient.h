// A raw client of a test cluster: the coordinator's, proxies' and storage servers' streams used
// directly, one request at a time, for tests of what travels (no load balancing, no retries, no
// location cache). Works against a cluster in this process (messages still go through their wire
// forms) or a qvn_testcluster process.
#pragma once

#include <string>
#include <vector>

#include "flow/actor/Future.h"
#include "flow/net/NetworkAddress.h"
#include "qvnclient/interfaces/ClientDBInfo.h"
#include "qvnclient/interfaces/CommitProxyInterface.h"
#include "qvnclient/interfaces/LeaderInfo.h"
#include "qvnclient/interfaces/StorageServerInterface.h"

namespace testcluster {

// A commit built by hand: mutations with their write conflict ranges, read conflict ranges.
struct RawCommit {
	Version snapshot = 0;
	std::vector<std::pair<std::string, std::string>> reads; // [begin, end)
	std::vector<MutationRef::Type> types;
	std::vector<std::pair<std::string, std::string>> params;
	bool reportConflicts = false;
	bool lockAware = false;
	std::string idempotencyId;

	RawCommit& set(const std::string& key, const std::string& value);
	RawCommit& atomic(MutationRef::Type type, const std::string& key, const std::string& operand);
	RawCommit& clear(const std::string& begin, const std::string& end);
	RawCommit& read(const std::string& begin, const std::string& end);
	CommitTransactionRequest request() const;
};

class RawClusterClient {
public:
	explicit RawClusterClient(NetworkAddress coordinator) : coordinator(coordinator) {}

	// The client information from the coordinator (slot 4), answered once it differs from `known`.
	Future<ClientDBInfo> clientInfo(UID known = UID()) const;
	// The leader record (slot 3), answered once its change id differs from `known`.
	Future<Optional<LeaderInfo>> leader(std::string clusterKey, UID known = UID()) const;
	// Fetches the client information into `info`.
	Future<Void> refresh();

	Future<GetReadVersionReply> readVersion(int proxy = 0) const;
	Future<CommitID> commit(const RawCommit& commit, int proxy = 0) const;
	Future<GetKeyServerLocationsReply> locations(std::string begin, Optional<std::string> end, int limit, bool reverse,
	                                            int proxy = 0) const;
	// The servers of the shard holding `key` (by location request), first one first.
	Future<std::vector<StorageServerInterface>> serversOf(std::string key) const;

	Future<Optional<std::string>> get(std::string key, Version version) const;

	ClientDBInfo info;
	NetworkAddress coordinator;
};

} // namespace testcluster
