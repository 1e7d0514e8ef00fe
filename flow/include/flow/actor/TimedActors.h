// Generic actors driven by the event loop's timers: timeout, timeoutError, recurring and
// recurringAsync. Delays default to TaskPriority::DefaultDelay.
#pragma once

#include <utility>

#include "flow/actor/Actor.h"
#include "flow/actor/Choose.h"
#include "flow/actor/Error.h"
#include "flow/actor/Future.h"
#include "flow/actor/Jitter.h"
#include "flow/net/Network.h"
#include "flow/util/Void.h"

// `what`'s outcome, or `onTimeout` once `seconds` have passed first.
template <class T>
Future<T> timeout(Future<T> what, double seconds, T onTimeout, TaskPriority priority = TaskPriority::DefaultDelay) {
	Future<Void> end = delay(seconds, priority);
	auto r = co_await choose(what, end);
	if (r.index() == 0) co_return std::get<0>(std::move(r));
	co_return onTimeout;
}

// `what`'s outcome, or timed_out once `seconds` have passed first.
template <class T>
Future<T> timeoutError(Future<T> what, double seconds, TaskPriority priority = TaskPriority::DefaultDelay) {
	Future<Void> end = delay(seconds, priority);
	auto r = co_await choose(what, end);
	if (r.index() != 0) throw timed_out();
	co_return std::get<0>(std::move(r));
}

// Calls `what` every `interval` seconds, the first time after one interval; ends only with an
// error thrown by `what`, or by cancellation.
template <class F>
Future<Void> recurring(F what, double interval, TaskPriority priority = TaskPriority::DefaultDelay) {
	while (true) {
		Future<Void> wait = delay(interval, priority);
		co_await wait;
		what();
	}
}

// Starts `what` (which returns a future) after `initialDelay` and then every interval; with
// absoluteIntervalDelay the interval starts when its future is ready, and with jitter it is
// scaled by a random factor around 1. Each new start drops (and so cancels) the previous future.
template <class F>
Future<Void> recurringAsync(F what, double interval, bool absoluteIntervalDelay, double initialDelay,
                            TaskPriority priority = TaskPriority::DefaultDelay, bool jitter = false) {
	(void)priority; // every delay of this actor runs at the default delay priority
	Future<Void> first = delay(initialDelay, TaskPriority::DefaultDelay);
	co_await first;
	Future<Void> current;
	while (true) {
		current = what();
		if (absoluteIntervalDelay) co_await current;
		Future<Void> wait = delay(jitter ? jittered(interval) : interval, TaskPriority::DefaultDelay);
		co_await wait;
	}
}
