// The transaction's storage-read instances of the replica balancer over local storage servers:
// the cache-update trigger of the database-level wrapper, errors inside replies, and which reads
// are copied to a paired testing storage server.
#include "qvnclient/transaction/requests/StorageReadBalancing.h"

#include <vector>

#include "flow/actor/Actor.h"
#include "flow/actor/GenericActors.h"
#include "flow/actor/UnitTest.h"
#include "support/LocalAddressScope.h"
#include "support/ScriptedFailureMonitor.h"

namespace {

// Answers every request of the stream with `reply`, counting them.
template <class Request, class Reply>
Future<Void> answerAll(FutureStream<Request> requests, Reply reply, int* count) {
	while (true) {
		Request request = co_await requests;
		++*count;
		request.reply.send(reply);
	}
}

Reference<LocationInfo> locationsOf(const std::vector<StorageServerInterface>& servers, bool includesCacheServers) {
	std::vector<Reference<ReferencedInterface<StorageServerInterface>>> list;
	for (const auto& s : servers)
		list.push_back(makeReference<ReferencedInterface<StorageServerInterface>>(s, 0));
	return makeReference<LocationInfo>(list, includesCacheServers);
}

int triggerCount(AsyncTrigger& trigger, Future<Void>& waiting) {
	return waiting.isReady() ? (waiting = trigger.onTrigger(), 1) : 0;
}

} // namespace

TEST_CASE("/qvnclient/requests/storageReads/cacheTrigger") {
	ScriptedFailureMonitor monitor;
	struct Case {
		bool includesCacheServers, servedFromCache;
		int fired;
	};
	for (const Case& c : std::vector<Case>{{false, true, 1}, {false, false, 0}, {true, true, 0}}) {
		std::vector<StorageServerInterface> servers(1);
		GetValueReply reply;
		reply.value = "v"_sr;
		reply.serverFlag = c.servedFromCache;
		int served = 0;
		Future<Void> server = answerAll(servers[0].getValue.getFuture(), reply, &served);
		AsyncTrigger cacheUpdate;
		Future<Void> waiting = cacheUpdate.onTrigger();
		Future<GetValueReply> read =
		    readValueBalanced(locationsOf(servers, c.includesCacheServers), GetValueRequest(), nullptr, &cacheUpdate);
		GetValueReply got = co_await read;
		ASSERT(got.value.present() && got.value.get() == "v"_sr);
		ASSERT_EQ(triggerCount(cacheUpdate, waiting), c.fired);
		ASSERT_EQ(served, 1);
	}
	co_return Void();
}

TEST_CASE("/qvnclient/requests/storageReads/replyErrors") {
	ScriptedFailureMonitor monitor;
	std::vector<StorageServerInterface> servers(1);
	GetKeyReply refused;
	refused.penalty = 4.0;
	refused.error = wrong_shard_server();
	int served = 0;
	Future<Void> server = answerAll(servers[0].getKey.getFuture(), refused, &served);
	QueueModel model;
	Future<GetKeyReply> read = readKeyBalanced(locationsOf(servers, false), GetKeyRequest(), &model);
	ErrorOr<GetKeyReply> outcome = co_await errorOr(read);
	ASSERT_EQ(outcome.getError().code(), error_code_wrong_shard_server);
	ASSERT_EQ(model.getMeasurement(servers[0].getKey.getEndpoint().token.first()).penalty, 4.0);
	co_return Void();
}

TEST_CASE("/qvnclient/requests/storageReads/tssCopies") {
	ScriptedFailureMonitor monitor;
	LocalAddressScope address(NetworkAddress(IPAddress(0x7F000001), 1));
	std::vector<StorageServerInterface> servers(1);
	StorageServerInterface tss;
	GetValueReply value;
	value.value = "v"_sr;
	WatchValueReply watched;
	watched.version = 7;
	int ssReads = 0, tssReads = 0, ssWatches = 0, tssWatches = 0;
	std::vector<Future<Void>> serving = {answerAll(servers[0].getValue.getFuture(), value, &ssReads),
	                                     answerAll(tss.getValue.getFuture(), value, &tssReads),
	                                     answerAll(servers[0].watchValue.getFuture(), watched, &ssWatches),
	                                     answerAll(tss.watchValue.getFuture(), watched, &tssWatches)};
	// The context pairs each stream of the storage server with the same stream of its partner.
	QueueModel model;
	Reference<TSSMetrics> metrics = makeReference<TSSMetrics>();
	model.updateTssEndpoint(servers[0].getValue.getEndpoint().token.first(),
	                        TSSEndpointData{tss.id(), tss.getValue.getEndpoint(), metrics});
	model.updateTssEndpoint(servers[0].watchValue.getEndpoint().token.first(),
	                        TSSEndpointData{tss.id(), tss.watchValue.getEndpoint(), metrics});
	Reference<LocationInfo> locations = locationsOf(servers, false);

	Future<GetValueReply> read = readValueBalanced(locations, GetValueRequest(), &model);
	GetValueReply got = co_await read;
	ASSERT(got.value.get() == "v"_sr);
	Future<WatchValueReply> watch = watchValueBalanced(locations, WatchValueRequest());
	WatchValueReply seen = co_await watch;
	ASSERT_EQ(seen.version, 7);
	// Transport deliveries run below the yield priority.
	for (int i = 0; i < 1000 && metrics->requests.value() == 0; ++i)
		co_await yield(TaskPriority::Min);
	ASSERT_EQ(metrics->requests.value(), 1);
	ASSERT_EQ(metrics->mismatches.value(), 0);
	ASSERT(ssReads == 1 && tssReads == 1 && ssWatches == 1 && tssWatches == 0);
	ASSERT_EQ(metrics->SSgetValueLatency.getPopulationSize(), uint64_t(1));
	co_return Void();
}
