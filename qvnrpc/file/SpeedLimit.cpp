// The refill arithmetic of SpeedLimit and the wait of a caller in deficit: its delay or the wake
// signal, whichever comes first.
#include "qvnrpc/file/SpeedLimit.h"

#include <algorithm>
#include <limits>

#include "flow/actor/Actor.h"
#include "flow/actor/Assert.h"
#include "flow/actor/Choose.h"
#include "flow/net/Network.h"

namespace {

Future<Void> delayOrSignal(double seconds, Future<Void> signal) {
	Future<Void> timer = delay(seconds, TaskPriority::DefaultDelay);
	co_await choose(timer, signal);
	co_return Void();
}

} // namespace

SpeedLimit::SpeedLimit(int limit, double windowSeconds)
    : limit(limit), windowSeconds(windowSeconds), lastRefill(now()) {
	ASSERT(limit >= 1 && windowSeconds > 0);
}

SpeedLimit::~SpeedLimit() {
	// Waiters see neither a value nor broken_promise: their delays end their waits.
	wakeSignal.send(Never());
}

Future<Void> SpeedLimit::waitAllowance(int n) {
	const double t = now();
	const double refill = (t - lastRefill) * limit / windowSeconds;
	if (refill >= double(std::numeric_limits<int32_t>::max())) {
		budget = limit;
	} else if (refill >= 0) { // not after the clock went back, nor for a NaN
		budget = std::min<int64_t>(budget + int32_t(refill), limit);
	}
	lastRefill = t;
	budget -= std::max(n, 0);
	if (budget >= 0) return Void();
	return delayOrSignal(windowSeconds * double(-budget) / limit, wakeSignal.getFuture());
}

void SpeedLimit::returnUnits(int n) {
	if (n < 0) return;
	budget = std::min<int64_t>(budget + n, limit);
}

void SpeedLimit::killWaiters(const Error& e) {
	Promise<Void> old = std::exchange(wakeSignal, Promise<Void>());
	old.sendError(e);
}

void SpeedLimit::releaseWaiters() {
	Promise<Void> old = std::exchange(wakeSignal, Promise<Void>());
	old.send(Void());
}
