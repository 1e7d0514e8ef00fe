// The commit proxy role: commits in batches (requests that arrive together share a version and
// get distinct batch indices), key-server locations from the shard map, and the idempotency
// records of the commits that carry an id.
#include <cstring>

#include "IdempotencyRecords.h"
#include "RoleSupport.h"
#include "Roles.h"
#include "qvnclient/keys/SystemKeys.h"

namespace testcluster {

namespace {

const char* const roleName = "commit";

std::string text(StringRef bytes) {
	return bytes.toString();
}

CoreTransaction coreTransaction(const CommitTransactionRequest& request) {
	const CommitBodyRef& body = request.transaction;
	CoreTransaction tr;
	tr.readSnapshot = body.readSnapshot;
	tr.reportConflictingKeys = body.firstFlag;
	tr.lockAware = (request.flags & 1) != 0 || body.secondFlag;
	for (const KeyRangeRef& r : body.readConflictRanges) tr.readConflicts.push_back({ text(r.begin), text(r.end) });
	for (const KeyRangeRef& r : body.writeConflictRanges) tr.writeConflicts.push_back({ text(r.begin), text(r.end) });
	for (const MutationRef& m : body.mutations) tr.mutations.push_back({ m.type, text(m.param1), text(m.param2) });
	return tr;
}

// Refusals that need the request itself: a mutation whose checksum failed applies nothing.
int requestError(const CommitTransactionRequest& request) {
	for (const MutationRef& m : request.transaction.mutations)
		if (m.corrupted) return error_code_checksum_failed;
	for (const KeyRangeRef& r : request.transaction.readConflictRanges)
		if (r.begin > r.end) return error_code_inverted_range;
	for (const KeyRangeRef& r : request.transaction.writeConflictRanges)
		if (r.begin > r.end) return error_code_inverted_range;
	return 0;
}

struct PendingCommit {
	CommitTransactionRequest request;
	Optional<FaultRule> fault;
};

// Commits one batch and answers every request of it.
void commitBatch(TestCluster* cluster, std::vector<PendingCommit>& batch) {
	std::vector<CoreTransaction> transactions;
	std::vector<int> placeInCore(batch.size(), -1);
	std::vector<int> refusals(batch.size(), 0);
	for (size_t i = 0; i < batch.size(); ++i) {
		refusals[i] = requestError(batch[i].request);
		if (refusals[i]) continue;
		placeInCore[i] = int(transactions.size());
		transactions.push_back(coreTransaction(batch[i].request));
	}
	std::vector<CoreCommitResult> results = cluster->core().commitBatch(transactions);
	// The ids of the committed transactions, recorded at their commit version.
	IdempotencyRecordBuilder records;
	Version committedAt = invalidVersion;
	for (size_t i = 0; i < batch.size(); ++i) {
		if (placeInCore[i] < 0) continue;
		const CoreCommitResult& r = results[size_t(placeInCore[i])];
		if (r.error == 0 && batch[i].request.idempotencyId.valid()) {
			records.add(batch[i].request.idempotencyId.toStringRef(), r.batchIndex);
			committedAt = r.version;
		}
	}
	if (committedAt != invalidVersion)
		for (const auto& [key, value] : records.build(committedAt, int64_t(now())))
			cluster->core().writeAt(committedAt, key, value);

	for (size_t i = 0; i < batch.size(); ++i) {
		ReplyPromise<CommitID>& reply = batch[i].request.reply;
		if (refusals[i]) {
			reply.sendError(Error(refusals[i]));
			continue;
		}
		const CoreCommitResult& r = results[size_t(placeInCore[i])];
		if (r.error == error_code_not_committed) {
			CommitID id(invalidVersion, 0);
			if (batch[i].request.transaction.firstFlag) {
				Standalone<VectorRef<int>> indices;
				for (int index : r.conflictingReadIndices) indices.push_back(indices.arena(), index);
				id.conflictingRangeIndices = indices;
			}
			reply.send(id);
			continue;
		}
		if (r.error) {
			reply.sendError(Error(r.error));
			continue;
		}
		if (batch[i].fault.present() && batch[i].fault.get().action == FaultAction::ApplyThenError) {
			reply.sendError(Error(batch[i].fault.get().errorCode));
			continue;
		}
		if (batch[i].fault.present() && batch[i].fault.get().action == FaultAction::ResetConnection) {
			// Applied, unanswered, and the requester's connection closed under it.
			const NetworkAddress requester = reply.getEndpoint().getPrimaryAddress();
			if (requester != FlowTransport::transport().getLocalAddress())
				FlowTransport::transport().resetConnection(requester);
			continue;
		}
		Optional<Value> metadataVersion;
		Optional<std::string> metadata = cluster->core().data().get(metadataVersionKey.toString(), r.version);
		if (metadata.present()) metadataVersion = Value(StringRef(metadata.get()));
		reply.send(CommitID(r.version, r.batchIndex, metadataVersion));
	}
}

// A held or delayed commit waits on its own and then commits as a batch of one; one held when
// its generation ends never applies.
Future<Void> commitLater(TestCluster* cluster, PendingCommit pending) {
	Future<bool> passed = passFault(cluster, pending.fault, pending.request.reply);
	if (!(co_await passed)) co_return Void();
	std::vector<PendingCommit> batch;
	batch.push_back(std::move(pending));
	commitBatch(cluster, batch);
	co_return Void();
}

Future<Void> serveCommits(TestCluster* cluster, int index, FutureStream<CommitTransactionRequest> requests) {
	ActorCollection waiting(false);
	while (true) {
		std::vector<CommitTransactionRequest> arrived;
		arrived.push_back(co_await requests);
		Future<Void> gather = delay(cluster->config().commitBatchInterval);
		co_await gather;
		while (requests.isReady() && !requests.isError()) arrived.push_back(requests.pop());
		std::vector<PendingCommit> batch;
		for (CommitTransactionRequest& request : arrived) {
			cluster->countRequest(roleName, "commit",
			                      "mutations=" + std::to_string(request.transaction.mutations.size()) +
			                          " snapshot=" + std::to_string(request.transaction.readSnapshot));
			PendingCommit pending{ std::move(request), cluster->takeFault(roleName, index, "commit") };
			if (pending.fault.present() &&
			    (pending.fault.get().action == FaultAction::Hold || pending.fault.get().action == FaultAction::Delay)) {
				waiting.add(commitLater(cluster, std::move(pending)));
			} else if (pending.fault.present() && pending.fault.get().action == FaultAction::Error) {
				pending.request.reply.sendError(Error(pending.fault.get().errorCode));
			} else {
				batch.push_back(std::move(pending));
			}
		}
		if (!batch.empty()) commitBatch(cluster, batch);
	}
}

// Locations straight from the shard map, with every listed server's tag.
void answerLocations(TestCluster* cluster, GetKeyServerLocationsRequest& request) {
	Optional<std::string> end;
	if (request.end.present()) {
		if (request.end.get() < request.begin) {
			TraceEvent(SevWarn, "TestClusterInvertedLocationRange").detail("Begin", request.begin).detail("End", request.end.get());
			return; // dropped: the requester sees broken_promise
		}
		end = text(request.end.get());
	}
	const ShardMap& map = cluster->shardMap();
	GetKeyServerLocationsReply reply;
	std::vector<int> listed;
	for (int shardIndex : map.locate(text(request.begin), end, request.limit, request.reverse)) {
		const Shard& shard = map.shards()[size_t(shardIndex)];
		std::vector<StorageServerInterface> servers;
		for (int server : shard.servers) {
			servers.push_back(cluster->storageInterfaces()[size_t(server)]);
			if (std::find(listed.begin(), listed.end(), server) == listed.end()) listed.push_back(server);
		}
		reply.results.emplace_back(KeyRangeRef(reply.arena, KeyRangeRef(StringRef(shard.begin), StringRef(shard.end))),
		                           std::move(servers));
	}
	for (int server : listed)
		reply.serverTagPairs.emplace_back(cluster->storageInterfaces()[size_t(server)].id(), storageTag(server));
	request.reply.send(reply);
}

Future<Void> answerLocationsLater(TestCluster* cluster, GetKeyServerLocationsRequest request,
                                  Optional<FaultRule> fault) {
	Future<bool> passed = passFault(cluster, fault, request.reply);
	if (co_await passed) answerLocations(cluster, request);
	co_return Void();
}

Future<Void> serveLocations(TestCluster* cluster, int index, FutureStream<GetKeyServerLocationsRequest> requests) {
	ActorCollection waiting(false);
	while (true) {
		GetKeyServerLocationsRequest request = co_await requests;
		cluster->countRequest(roleName, "getKeyServersLocations",
		                      printable(request.begin) + (request.end.present() ? ".." + printable(request.end.get()) : "") +
		                          " limit=" + std::to_string(request.limit) + (request.reverse ? " reverse" : ""));
		Optional<FaultRule> fault = cluster->takeFault(roleName, index, "getKeyServersLocations");
		if (!fault.present()) {
			answerLocations(cluster, request);
			continue;
		}
		waiting.add(answerLocationsLater(cluster, std::move(request), fault));
	}
}

// The one-way expiry requests need no answer and change nothing here.
Future<Void> drainExpiries(FutureStream<ExpireIdempotencyIdRequest> requests) {
	while (true) {
		ExpireIdempotencyIdRequest request = co_await requests;
		(void)request;
	}
}

} // namespace

Tag storageTag(int server) {
	return Tag(0, uint16_t(server));
}

void startCommitProxy(TestCluster* cluster, int index, const CommitProxyInterface& proxy, ActorCollection& actors) {
	actors.add(serveCommits(cluster, index, proxy.commit.getFuture()));
	actors.add(serveReadVersions(cluster, index, proxy.id(), proxy.getConsistentReadVersion.getFuture()));
	actors.add(serveLocations(cluster, index, proxy.getKeyServersLocations.getFuture()));
	actors.add(holdWhileAlive(proxy.waitFailure.getFuture()));
	actors.add(serveHealthMetrics(cluster, proxy.getHealthMetrics.getFuture()));
	actors.add(drainExpiries(proxy.expireIdempotencyId.getFuture()));
	actors.add(refuseStream(proxy.getStorageServerRejoinInfo.getFuture()));
	actors.add(refuseStream(proxy.txnState.getFuture()));
	actors.add(refuseStream(proxy.proxySnapReq.getFuture()));
	actors.add(refuseStream(proxy.exclusionSafetyCheckReq.getFuture()));
	actors.add(refuseStream(proxy.getDDMetrics.getFuture()));
	actors.add(refuseStream(proxy.getTenantId.getFuture()));
	actors.add(refuseStream(proxy.getBlobGranuleLocations.getFuture()));
}

} // namespace testcluster
