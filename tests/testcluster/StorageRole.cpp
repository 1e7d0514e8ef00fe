// The storage server role: point reads, key selectors and range reads over the shards a server
// holds, watches, the range stream, its failure stream and the metrics estimates. Every read
// first checks the shard, then waits until its version is readable.
#include <algorithm>
#include <cstdlib>

#include "RoleSupport.h"
#include "Roles.h"
#include "StorageReads.h"
#include "flow/actor/Choose.h"

namespace testcluster {

namespace {

const char* const roleName = "storage";

// A selector that looks backward is owned by the shard with begin < key <= end.
bool selectorBackward(const KeySelectorRef& selector) {
	return !selector.orEqual && selector.offset <= 0;
}

int selectorShard(const ShardMap& map, const KeySelectorRef& selector) {
	const std::string_view key(reinterpret_cast<const char*>(selector.key.begin()), size_t(selector.key.size()));
	return selectorBackward(selector) ? map.shardBefore(key) : map.shardOf(key);
}

std::string text(StringRef bytes) {
	return bytes.toString();
}

// The shard holding `key` when this server serves it, else wrong_shard_server.
int ownedShard(TestCluster* cluster, int server, int shard) {
	if (!cluster->shardMap().serves(shard, server)) throw wrong_shard_server();
	return shard;
}

// A stalled or failed server answers once restored. Dropping requests instead would tell the
// requester (broken_promise) that the endpoint is gone for good, which a restore cannot undo; a
// failed server differs in breaking its failure stream.
Future<bool> serverAvailable(TestCluster* cluster, int server) {
	while (cluster->storageStalled(server) || cluster->storageFailed(server)) {
		Future<Void> restored = cluster->whenStorageRestored(server);
		co_await restored;
	}
	co_return true;
}

Future<Void> getValue(TestCluster* cluster, int server, GetValueRequest request) {
	Optional<FaultRule> fault = cluster->takeFault(roleName, server, "getValue");
	Optional<Error> err;
	try {
		Future<bool> available = serverAvailable(cluster, server);
		if (!(co_await available)) co_return Void();
		Future<bool> passed = passFault(cluster, fault, request.reply);
		if (!(co_await passed)) co_return Void();
		const std::string key = text(request.key);
		ownedShard(cluster, server, cluster->shardMap().shardOf(key));
		Future<Void> readable = cluster->core().whenReadable(request.version);
		co_await readable;
		ownedShard(cluster, server, cluster->shardMap().shardOf(key));
		GetValueReply reply;
		Optional<std::string> value = cluster->core().data().get(key, request.version);
		if (value.present()) reply.value = Value(StringRef(value.get()));
		markReply(fault, reply);
		request.reply.send(reply);
	} catch (...) {
		err = currentError();
	}
	if (err.present() && err->code() != error_code_actor_cancelled) request.reply.sendError(err.get());
	else if (err.present()) throw err.get();
	co_return Void();
}

Future<Void> getKey(TestCluster* cluster, int server, GetKeyRequest request) {
	Optional<FaultRule> fault = cluster->takeFault(roleName, server, "getKey");
	Optional<Error> err;
	try {
		Future<bool> available = serverAvailable(cluster, server);
		if (!(co_await available)) co_return Void();
		Future<bool> passed = passFault(cluster, fault, request.reply);
		if (!(co_await passed)) co_return Void();
		ownedShard(cluster, server, selectorShard(cluster->shardMap(), request.selector));
		Future<Void> readable = cluster->core().whenReadable(request.version);
		co_await readable;
		const int shard = ownedShard(cluster, server, selectorShard(cluster->shardMap(), request.selector));
		const SelectorAnswer answer = resolveSelector(cluster->core().data(), request.selector,
		                                              cluster->shardMap().shards()[size_t(shard)], request.version);
		GetKeyReply reply;
		reply.selector = KeySelector(KeySelectorRef(StringRef(answer.key), answer.orEqual, answer.offset));
		markReply(fault, reply);
		request.reply.send(reply);
	} catch (...) {
		err = currentError();
	}
	if (err.present() && err->code() != error_code_actor_cancelled) request.reply.sendError(err.get());
	else if (err.present()) throw err.get();
	co_return Void();
}

Future<Void> getKeyValues(TestCluster* cluster, int server, GetKeyValuesRequest request) {
	Optional<FaultRule> fault = cluster->takeFault(roleName, server, "getKeyValues");
	Optional<Error> err;
	try {
		if (request.limit == 0 || request.limitBytes <= 0) throw client_invalid_operation();
		Future<bool> available = serverAvailable(cluster, server);
		if (!(co_await available)) co_return Void();
		Future<bool> passed = passFault(cluster, fault, request.reply);
		if (!(co_await passed)) co_return Void();
		ownedShard(cluster, server, selectorShard(cluster->shardMap(), request.begin));
		Future<Void> readable = cluster->core().whenReadable(request.version);
		co_await readable;
		const int shard = ownedShard(cluster, server, selectorShard(cluster->shardMap(), request.begin));
		RangeAnswer rows = readRange(cluster->core().data(), cluster->shardMap().shards()[size_t(shard)],
		                             request.begin, request.end, request.version, request.limit, request.limitBytes);
		GetKeyValuesReply reply;
		for (const Row& row : rows.rows)
			reply.data.pushBackCopy(reply.arena, KeyValueRef(StringRef(row.key), StringRef(row.value)));
		reply.version = request.version;
		reply.more = rows.more;
		markReply(fault, reply);
		request.reply.send(reply);
	} catch (...) {
		err = currentError();
	}
	if (err.present() && err->code() != error_code_actor_cancelled) request.reply.sendError(err.get());
	else if (err.present()) throw err.get();
	co_return Void();
}

// The range as a stream of replies, a few rows each, ended with end_of_stream.
Future<Void> getKeyValuesStream(TestCluster* cluster, int server, GetKeyValuesStreamRequest request) {
	Optional<Error> err;
	try {
		if (request.limit == 0 || request.limitBytes <= 0) throw client_invalid_operation();
		Future<bool> available = serverAvailable(cluster, server);
		if (!(co_await available)) co_return Void();
		ownedShard(cluster, server, selectorShard(cluster->shardMap(), request.begin));
		Future<Void> readable = cluster->core().whenReadable(request.version);
		co_await readable;
		const int shard = ownedShard(cluster, server, selectorShard(cluster->shardMap(), request.begin));
		RangeAnswer rows = readRange(cluster->core().data(), cluster->shardMap().shards()[size_t(shard)],
		                             request.begin, request.end, request.version, request.limit, request.limitBytes);
		constexpr size_t rowsPerReply = 16;
		size_t next = 0;
		do {
			GetKeyValuesStreamReply reply;
			const size_t stop = std::min(rows.rows.size(), next + rowsPerReply);
			for (; next < stop; ++next)
				reply.data.pushBackCopy(reply.arena,
				                          KeyValueRef(StringRef(rows.rows[next].key), StringRef(rows.rows[next].value)));
			reply.version = request.version;
			reply.more = next < rows.rows.size() || rows.more;
			request.reply.send(reply);
			// Gives the transport a turn between replies.
			Future<Void> turn = delay(0);
			co_await turn;
		} while (next < rows.rows.size());
		request.reply.sendError(end_of_stream());
	} catch (...) {
		err = currentError();
	}
	if (err.present() && err->code() != error_code_actor_cancelled) request.reply.sendError(err.get());
	else if (err.present()) throw err.get();
	co_return Void();
}

// Watches wait for their version (never future_version), then for a change of the value.
Future<Void> watchValue(TestCluster* cluster, int server, WatchValueRequest request, int* outstanding) {
	Optional<FaultRule> fault = cluster->takeFault(roleName, server, "watchValue");
	Optional<Error> err;
	++*outstanding;
	try {
		if (*outstanding > cluster->config().maxWatches) throw watch_cancelled();
		Future<bool> available = serverAvailable(cluster, server);
		bool proceed = co_await available;
		if (proceed) {
			Future<bool> passed = passFault(cluster, fault, request.reply);
			proceed = co_await passed;
		}
		if (!proceed) {
			--*outstanding;
			co_return Void();
		}
		const std::string key = text(request.key);
		ownedShard(cluster, server, cluster->shardMap().shardOf(key));
		Optional<std::string> expected;
		if (request.value.present()) expected = text(request.value.get());
		Future<Void> reached = cluster->core().whenReached(request.version);
		Future<Version> changed;
		Future<Void> timeout = delay(cluster->config().watchTimeout);
		auto first = co_await choose(reached, timeout);
		if (first.index() == 1) throw timed_out();
		changed = cluster->core().watch(key, expected, request.version);
		auto second = co_await choose(changed, timeout);
		if (second.index() == 1) throw timed_out();
		WatchValueReply reply;
		reply.version = changed.get();
		request.reply.send(reply);
	} catch (...) {
		err = currentError();
	}
	--*outstanding;
	if (err.present() && err->code() != error_code_actor_cancelled) request.reply.sendError(err.get());
	else if (err.present()) throw err.get();
	co_return Void();
}

// Estimates from the rows of the range: what a real server would sample.
Future<Void> serveWaitMetrics(TestCluster* cluster, FutureStream<WaitMetricsRequest> requests) {
	while (true) {
		WaitMetricsRequest request = co_await requests;
		StorageMetrics metrics;
		bool more = false;
		const Version version = cluster->core().committedVersion();
		for (const Row& row : cluster->core().data().range(text(request.keys.begin), text(request.keys.end), version,
		                                                   1 << 30, int64_t(1) << 40, false, &more))
			metrics.bytes += int64_t(row.key.size() + row.value.size());
		request.reply.send(metrics);
	}
}

template <class Request, class Handler>
Future<Void> spawnEach(FutureStream<Request> requests, Handler handler) {
	ActorCollection running(false);
	while (true) {
		Request request = co_await requests;
		running.add(handler(std::move(request)));
	}
}

// Failed servers drop their waitFailure requests; live ones hold them.
Future<Void> serveWaitFailure(TestCluster* cluster, int server, FutureStream<ReplyPromise<Void>> requests) {
	std::vector<ReplyPromise<Void>> held;
	while (true) {
		Future<Void> restored = cluster->whenStorageRestored(server);
		auto fired = co_await choose(requests, restored);
		if (fired.index() == 0) held.push_back(std::get<0>(fired));
		if (cluster->storageFailed(server)) held.clear();
	}
}

} // namespace

void startStorageServer(TestCluster* cluster, int index, const StorageServerInterface& ssi, ActorCollection& actors) {
	auto watches = std::make_shared<int>(0);
	actors.add(spawnEach(ssi.getValue.getFuture(),
	                     [=](GetValueRequest r) { return getValue(cluster, index, std::move(r)); }));
	actors.add(spawnEach(ssi.getKey.getFuture(), [=](GetKeyRequest r) { return getKey(cluster, index, std::move(r)); }));
	actors.add(spawnEach(ssi.getKeyValues.getFuture(),
	                     [=](GetKeyValuesRequest r) { return getKeyValues(cluster, index, std::move(r)); }));
	actors.add(spawnEach(ssi.getKeyValuesStream.getFuture(),
	                     [=](GetKeyValuesStreamRequest r) { return getKeyValuesStream(cluster, index, std::move(r)); }));
	actors.add(spawnEach(ssi.watchValue.getFuture(), [=](WatchValueRequest r) {
		return watchValue(cluster, index, std::move(r), watches.get());
	}));
	actors.add(serveWaitFailure(cluster, index, ssi.waitFailure.getFuture()));
	actors.add(serveWaitMetrics(cluster, ssi.waitMetrics.getFuture()));
	actors.add(refuseStream(ssi.getMappedKeyValues.getFuture()));
	actors.add(refuseStream(ssi.getShardState.getFuture()));
	actors.add(refuseStream(ssi.splitMetrics.getFuture()));
	actors.add(refuseStream(ssi.getStorageMetrics.getFuture()));
	actors.add(refuseStream(ssi.storageQueuingMetrics.getFuture()));
	actors.add(refuseStream(ssi.keyValueStoreType.getFuture()));
	actors.add(refuseStream(ssi.getReadHotRanges.getFuture()));
	actors.add(refuseStream(ssi.getRangeSplitPoints.getFuture()));
	actors.add(refuseStream(ssi.changeFeedStream.getFuture()));
	actors.add(refuseStream(ssi.overlappingChangeFeeds.getFuture()));
	actors.add(refuseStream(ssi.changeFeedPop.getFuture()));
	actors.add(refuseStream(ssi.changeFeedVersionUpdate.getFuture()));
	actors.add(refuseStream(ssi.getCheckpoint.getFuture()));
	actors.add(refuseStream(ssi.fetchCheckpoint.getFuture()));
	actors.add(refuseStream(ssi.fetchCheckpointKeyValues.getFuture()));
	actors.add(refuseStream(ssi.updateCommitCost.getFuture()));
	actors.add(refuseStream(ssi.auditStorage.getFuture()));
	actors.add(refuseStream(ssi.getHotShards.getFuture()));
	actors.add(refuseStream(ssi.getStorageCheckSum.getFuture()));
}

} // namespace testcluster
