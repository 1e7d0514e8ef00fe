// QueueModel: a database's running picture of how busy each storage endpoint is, keyed by the
// first word of the endpoint's token. The replica load balancer reads it to rank replicas and to
// time hedged requests, and books every request it sends (ModelHolder) so that outstanding work,
// latencies, penalties and the back-off after future-version answers stay current. It also knows
// each endpoint's testing-storage-server partner and owns the background actors that finish
// abandoned requests and TSS comparisons. Network thread only.
#pragma once

#include <cstdint>
#include <unordered_map>

#include "flow/actor/ActorCollection.h"
#include "flow/actor/Future.h"
#include "flow/actor/Stream.h"
#include "flow/net/Network.h"
#include "flow/util/NonCopyable.h"
#include "flow/util/Optional.h"
#include "flow/util/Reference.h"
#include "qvnrpc/loadbalance/TSSMetrics.h"

// An exponentially smoothed total: the estimate follows the total with e-folding time
// `eFoldingTime`, brought up to date lazily when read or changed.
struct ExpSmoother {
	explicit ExpSmoother(double eFoldingTime) : eFoldingTime(eFoldingTime) {}

	void updateTo(double t);
	void addDelta(double delta, double t);
	double smoothTotal(double t);
	double getTotal() const { return total; }

	double eFoldingTime;
	double total = 0;
	double time = 0;
	double estimate = 0;
};

struct QueueMeasurement {
	QueueMeasurement();

	// Outstanding requests, each counted with the penalty it was sent under.
	ExpSmoother outstanding;
	// Seconds of the last clean request, or the largest seen since.
	double latency = 0.001;
	double penalty = 1.0;
	double unavailableUntil = 0.0;
	double versionBackoff;
	double backoffGrowthTime = 0.0;
	Optional<TSSEndpointData> tssPairing;
};

class QueueModel : NonCopyable {
public:
	QueueModel();
	~QueueModel();

	QueueMeasurement& getMeasurement(uint64_t id) { return measurements[id]; }
	// Returns what endRequest must be handed back.
	double addRequest(uint64_t id) { return addRequestAt(id, now()); }
	void endRequest(uint64_t id, double latency, double penalty, double delta, bool clean, bool futureVersion) {
		endRequestAt(id, latency, penalty, delta, clean, futureVersion, now());
	}
	// The same at loop time t.
	double addRequestAt(uint64_t id, double t);
	void endRequestAt(uint64_t id, double latency, double penalty, double delta, bool clean, bool futureVersion,
	                  double t);

	void updateTssEndpoint(uint64_t id, const TSSEndpointData& data) { measurements[id].tssPairing = data; }
	void removeTssEndpoint(uint64_t id) { measurements[id].tssPairing.reset(); }
	Optional<TSSEndpointData> getTssData(uint64_t id) { return measurements[id].tssPairing; }

	// Starts a fresh set of background actors when the current one holds too many or has ended;
	// cancels what the old one held.
	void renewLaggingActorsIfNeeded();
	void addLaggingActor(Future<Void> actor) { laggingSink.send(actor); }

	double hedgeMultiplier = 1.0;
	double hedgeBudget = 0.0;
	PromiseStream<Future<Void>> laggingSink;
	Future<Void> laggingActors;
	int laggingCount = 0;

private:
	std::unordered_map<uint64_t, QueueMeasurement> measurements;
};

// The booking of one sent request in a model. Released once with its outcome; dropped unreleased
// it only takes its share of the outstanding estimate back. Without a model it does nothing.
class ModelHolder : public ThreadUnsafeReferenceCounted<ModelHolder>, NonCopyable {
public:
	ModelHolder(QueueModel* model, uint64_t token);
	~ModelHolder();

	void release(bool clean, bool futureVersion, double penalty);

	QueueModel* model;
	bool released = false;
	double startTime;
	double delta = 0;
	uint64_t token;
};
