// The all-alternatives back-off: a failure window opened by the first call after a quiet spell,
// a delay growing with its age (fast up to ALTERNATIVES_FAILURE_MAX_DELAY, then slowly), and one
// call per ALTERNATIVES_FAILURE_SKIP_DELAY let through with the minimum.
#include "qvnrpc/rpc/AllAlternativesFailedDelay.h"

#include <algorithm>

#include "flow/actor/Actor.h"
#include "flow/actor/Choose.h"
#include "flow/knobs/FlowKnobs.h"
#include "flow/actor/Jitter.h"
#include "flow/net/Network.h"

AlternativesFailureRecord& alternativesFailureRecord() {
	static AlternativesFailureRecord record;
	return record;
}

double alternativesFailureBackoff(AlternativesFailureRecord& record, double time) {
	const FlowKnobs& knobs = *FLOW_KNOBS;
	if (time - record.lastFailureTime > knobs.ALTERNATIVES_FAILURE_RESET_TIME) record.failureWindowStart = time;
	double backoff = knobs.ALTERNATIVES_FAILURE_MIN_DELAY;
	if (time - record.lastSkipTime > knobs.ALTERNATIVES_FAILURE_SKIP_DELAY) {
		record.lastSkipTime = time;
	} else {
		const double age = time - record.failureWindowStart;
		backoff = std::max(
		    std::min(age * knobs.ALTERNATIVES_FAILURE_SLOW_DELAY_RATIO, knobs.ALTERNATIVES_FAILURE_SLOW_MAX_DELAY),
		    std::max(std::min(age * knobs.ALTERNATIVES_FAILURE_DELAY_RATIO, knobs.ALTERNATIVES_FAILURE_MAX_DELAY),
		             knobs.ALTERNATIVES_FAILURE_MIN_DELAY));
	}
	record.lastFailureTime = time;
	return backoff;
}

Future<Void> allAlternativesFailedDelay(Future<Void> okFuture) {
	const double backoff = alternativesFailureBackoff(alternativesFailureRecord(), now());
	if (okFuture.isReady()) {
		co_await okFuture;
		co_return Void();
	}
	Future<Void> timeout = delay(jittered(backoff), TaskPriority::DefaultDelay);
	auto fired = co_await choose(okFuture, timeout);
	if (fired.index() == 1) throw all_alternatives_failed();
	co_return Void();
}
