// Waiting for a condition that another actor, thread or process makes true, by polling it every
// 10 ms of the network's clock, with a limit so that a test that breaks ends instead of hanging.
#pragma once

#include "flow/actor/Actor.h"
#include "flow/actor/Error.h"
#include "flow/actor/Future.h"
#include "flow/net/Network.h"

// The seconds it took until `condition` held, or -1 when `limit` seconds passed first.
template <class F>
Future<double> pollUntil(F condition, double limit) {
	const double start = now();
	while (!condition()) {
		if (now() - start > limit) co_return -1.0;
		co_await delay(0.01);
	}
	co_return now() - start;
}

// Ready once `condition` holds; timed_out when `limit` seconds pass first.
template <class F>
Future<Void> waitUntil(F condition, double limit = 5.0) {
	const double start = now();
	while (!condition()) {
		if (now() - start > limit) throw timed_out();
		co_await delay(0.01);
	}
	co_return Void();
}
