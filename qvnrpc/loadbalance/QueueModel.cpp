// The queue model's books: outstanding work weighted by penalty, latencies, and the growing
// back-off of endpoints that answer ahead of their version.
#include "qvnrpc/loadbalance/QueueModel.h"

#include <algorithm>
#include <cmath>

#include "flow/knobs/FlowKnobs.h"
#include "flow/net/Network.h"

void ExpSmoother::updateTo(double t) {
	if (t == time) return;
	estimate += (total - estimate) * (1.0 - std::exp(-(t - time) / eFoldingTime));
	time = t;
}

void ExpSmoother::addDelta(double delta, double t) {
	updateTo(t);
	total += delta;
}

double ExpSmoother::smoothTotal(double t) {
	updateTo(t);
	return estimate;
}

QueueMeasurement::QueueMeasurement()
    : outstanding(FLOW_KNOBS->QUEUE_MODEL_SMOOTHING_AMOUNT),
      versionBackoff(FLOW_KNOBS->FUTURE_VERSION_INITIAL_BACKOFF) {}

QueueModel::QueueModel()
    : laggingActors(actorCollection(laggingSink.getFuture(), &laggingCount, nullptr, nullptr, nullptr, false)) {}

QueueModel::~QueueModel() {
	laggingActors.cancel();
}

double QueueModel::addRequestAt(uint64_t id, double t) {
	QueueMeasurement& m = measurements[id];
	m.outstanding.addDelta(m.penalty, t);
	return m.penalty;
}

void QueueModel::endRequestAt(uint64_t id, double latency, double penalty, double delta, bool clean, bool futureVersion,
                              double t) {
	QueueMeasurement& m = measurements[id];
	m.outstanding.addDelta(-delta, t);
	m.latency = clean ? latency : std::max(m.latency, latency);
	if (futureVersion) {
		if (t > m.backoffGrowthTime) {
			m.versionBackoff = std::min(m.versionBackoff * FLOW_KNOBS->FUTURE_VERSION_BACKOFF_GROWTH,
			                            FLOW_KNOBS->FUTURE_VERSION_MAX_BACKOFF);
			m.backoffGrowthTime = t + m.versionBackoff;
		}
		m.unavailableUntil = t + m.versionBackoff;
	} else if (clean) {
		m.versionBackoff = FLOW_KNOBS->FUTURE_VERSION_INITIAL_BACKOFF;
		m.backoffGrowthTime = 0;
	}
	if (penalty > 0) m.penalty = penalty;
}

void QueueModel::renewLaggingActorsIfNeeded() {
	if (laggingCount <= FLOW_KNOBS->MAX_LAGGING_REQUESTS_OUTSTANDING && !laggingActors.isReady()) return;
	laggingActors.cancel();
	laggingCount = 0;
	laggingSink = PromiseStream<Future<Void>>();
	laggingActors = actorCollection(laggingSink.getFuture(), &laggingCount, nullptr, nullptr, nullptr, false);
}

ModelHolder::ModelHolder(QueueModel* model, uint64_t token) : model(model), startTime(now()), token(token) {
	if (model) delta = model->addRequest(token);
}

ModelHolder::~ModelHolder() {
	if (model && !released) {
		released = true;
		model->endRequest(token, 0, -1.0, delta, false, false);
	}
}

void ModelHolder::release(bool clean, bool futureVersion, double penalty) {
	if (!model || released) return;
	released = true;
	model->endRequest(token, now() - startTime, penalty, delta, clean, futureVersion);
}
