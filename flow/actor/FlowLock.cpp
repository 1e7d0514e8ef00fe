// The waiting sides of FlowLock and BoundedFlowLock.
#include "flow/actor/FlowLock.h"

#include "flow/metrics/CodeProbe.h"

Future<Void> FlowLock::safeYield(FlowLock* lock, TaskPriority taskID, int64_t amount) {
	Optional<Error> err;
	try {
		Future<Void> turn = yield(taskID);
		Future<Void> broken = lock->brokenOnDestruct.getFuture();
		co_await choose(turn, broken);
		co_return Void();
	} catch (...) {
		err = currentError();
	}
	lock->release(amount);
	throw *err;
}

Future<Void> FlowLock::takeWhenAdmitted(FlowLock* lock, TaskPriority taskID, int64_t amount) {
	auto request = lock->takers.insert(lock->takers.end(), Taker{Promise<Void>(), amount});
	Future<Void> admitted = request->admitted.getFuture();
	Optional<Error> err;
	try {
		co_await admitted;
	} catch (...) {
		err = currentError();
	}
	if (err) {
		// Still waiting in the list: leave it, and let the requests behind have their chance. A
		// broken_promise means the lock (and the list) is gone.
		if (err->code() == error_code_operation_cancelled) {
			lock->takers.erase(request);
			lock->release(0);
		}
		throw *err;
	}

	double duration = 0;
	if (BUGGIFY && deterministicRandom()->uniform01() < 0.001)
		duration = deterministicRandom()->uniform01() * FLOW_KNOBS->BUGGIFY_FLOW_LOCK_RELEASE_DELAY;
	try {
		Future<Void> pause = delay(duration, taskID);
		Future<Void> broken = lock->brokenOnDestruct.getFuture();
		co_await choose(pause, broken);
		co_return Void();
	} catch (...) {
		err = currentError();
	}
	// Admitted but cancelled (or the lock destroyed): the caller never learns it holds the
	// units, so give them back.
	CODE_PROBE(true, "If we get cancelled here, we are holding the lock but the caller doesn't know, so release it");
	lock->release(amount);
	throw *err;
}

Future<Void> FlowLock::releaseWhenReady(FlowLock* lock, Future<Void> signal, int64_t amount) {
	co_await signal;
	lock->release(amount);
	co_return Void();
}

Future<int64_t> BoundedFlowLock::takePermit(BoundedFlowLock* lock, int64_t permit) {
	lock->outstanding.insert(permit, 1);
	lock->updateWindow();
	Future<Void> inWindow = lock->windowStart.whenAtLeast(std::max<int64_t>(0, permit - lock->windowLead));
	co_await inWindow;
	co_return permit;
}
