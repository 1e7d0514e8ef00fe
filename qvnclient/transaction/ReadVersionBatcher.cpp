// The read-version batcher.
#include "qvnclient/transaction/ReadVersionBatcher.h"

#include <algorithm>
#include <vector>

#include "flow/actor/ActorCollection.h"
#include "flow/actor/Choose.h"
#include "flow/actor/DeterministicRandom.h"
#include "flow/actor/GenericActors.h"
#include "flow/actor/WaitForAll.h"
#include "flow/net/Network.h"
#include "flow/trace/TraceBatch.h"

// The batch timer runs above replies (8000) so that a due batch leaves before more requests pile up.
static constexpr TaskPriority batchTimerPriority = static_cast<TaskPriority>(8500);
#include "qvnclient/knobs/KnobCollections.h"

double nextReadVersionBatchTime(double batchTime, double replyLatency) {
	return std::min(0.1 * (replyLatency * 0.5) + 0.9 * batchTime, CLIENT_KNOBS->GRV_BATCH_TIMEOUT);
}

namespace {

// Sends how long the batch's reply took, measured from now; a dropped batch sends nothing.
Future<Void> timeReply(Future<GetReadVersionReply> reply, PromiseStream<double> latencies) {
	const double start = g_network->now();
	try {
		co_await reply;
	} catch (...) {
		Error e = currentError();
		if (e.code() != error_code_broken_promise) throw e;
		co_return Void();
	}
	co_await delay(0, TaskPriority::DefaultDelay);
	latencies.send(g_network->now() - start);
	co_return Void();
}

} // namespace

Future<Void> readVersionBatcher(FutureStream<VersionRequest> requests, ReadVersionBatchSender send,
                                Reference<ReadVersionBatcherCounters> counters) {
	std::vector<Promise<GetReadVersionReply>> pending;
	TransactionTagMap<uint32_t> tagCounts;
	Optional<UID> batchDebugID;
	Future<Void> timeout = Never();
	bool timerArmed = false;
	PromiseStream<double> replyLatencies;
	FutureStream<double> latencies = replyLatencies.getFuture();
	PromiseStream<Future<Void>> addActor;
	Future<Void> collection = actorCollection(addActor.getFuture(), nullptr, nullptr, nullptr, nullptr, false);
	Span span(Location{ "NAPI:readVersionBatcher"_sr });
	counters->batchTime = 0;

	while (true) {
		bool sendBatch = false;
		auto event = co_await choose(requests, timeout, latencies, collection);
		switch (event.index()) {
		case 0: {
			const VersionRequest& request = std::get<0>(event);
			if (request.debugID.present()) {
				if (!batchDebugID.present()) batchDebugID = nondeterministicRandom()->randomUID();
				processTraceBatch().addAttachLine("TransactionAttachID", request.debugID.get().first(),
				                                  batchDebugID.get().first());
			}
			span.addLink(request.spanContext);
			pending.push_back(request.reply);
			for (const TransactionTagRef& tag : request.tags)
				++tagCounts[TransactionTag(tag)];
			if (int(pending.size()) == CLIENT_KNOBS->MAX_BATCH_SIZE) {
				sendBatch = true;
				++counters->fullBatches;
			} else if (!timerArmed) {
				timeout = delay(counters->batchTime, batchTimerPriority);
				timerArmed = true;
			}
			break;
		}
		case 1:
			sendBatch = true;
			++counters->timedOutBatches;
			break;
		case 2:
			counters->batchTime = nextReadVersionBatchTime(counters->batchTime, std::get<2>(event));
			break;
		case 3:
			// The background work never ends on its own; an error ends the choose by throwing.
			break;
		}
		if (!sendBatch) continue;

		const uint32_t count = uint32_t(pending.size());
		ASSERT(count);
		Promise<GetReadVersionReply> timing;
		pending.push_back(timing);
		addActor.send(ready(timeReply(timing.getFuture(), replyLatencies)));
		Future<GetReadVersionReply> reply = send(span.context, count, std::move(tagCounts), batchDebugID);
		addActor.send(incrementalBroadcastWithError(reply, std::move(pending), CLIENT_KNOBS->BROADCAST_BATCH_SIZE));
		span = Span(Location{ "NAPI:readVersionBatcher"_sr });
		tagCounts = TransactionTagMap<uint32_t>();
		batchDebugID.reset();
		pending = std::vector<Promise<GetReadVersionReply>>();
		timeout = Never();
		timerArmed = false;
	}
}
