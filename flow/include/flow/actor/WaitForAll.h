// Generic actors over many futures: waitForAllReady, getAll, smartQuorum and
// incrementalBroadcastWithError. Waiting for all or any of a set goes through quorum().
#pragma once

#include <vector>

#include "flow/actor/Actor.h"
#include "flow/actor/Choose.h"
#include "flow/actor/Error.h"
#include "flow/actor/Future.h"
#include "flow/net/Network.h"
#include "flow/util/Optional.h"
#include "flow/actor/Quorum.h"
#include "flow/util/Void.h"

// Waits for each input in turn, ignoring their errors; one wait at a time, not all at once.
template <class T>
Future<Void> waitForAllReady(std::vector<Future<T>> results) {
	for (size_t i = 0; i < results.size(); ++i) {
		Future<T> next = results[i];
		try {
			co_await next;
		} catch (...) {
		}
	}
	co_return Void();
}

// Every input's value, in input order; the first error among the inputs is thrown.
template <class T>
Future<std::vector<T>> getAll(std::vector<Future<T>> input) {
	Future<Void> all = quorum(input, int(input.size()));
	co_await all;
	std::vector<T> output;
	output.reserve(input.size());
	for (const Future<T>& f : input)
		output.push_back(f.get());
	co_return output;
}

// Ready once `required` inputs are, and then either all of them or `extraSeconds` more.
template <class T>
Future<Void> smartQuorum(std::vector<Future<T>> results, int required, double extraSeconds,
                         TaskPriority priority = TaskPriority::DefaultDelay) {
	if (results.empty() && required == 0) co_return Void();
	Future<Void> enough = quorum(results, required);
	co_await enough;
	Future<Void> all = quorum(results, int(results.size()));
	Future<Void> extra = delay(extraSeconds, priority);
	co_await choose(all, extra);
	co_return Void();
}

// Sends `input`'s outcome to every promise, `batchSize` at a time with a zero delay between
// batches, so that thousands of waiters do not stall one turn of the loop. Cancellation of the
// input reaches no promise.
template <class T>
Future<Void> incrementalBroadcastWithError(Future<T> input, std::vector<Promise<T>> output, int batchSize) {
	Optional<T> value;
	Optional<Error> err;
	try {
		T v = co_await input;
		value = std::move(v);
	} catch (...) {
		Error e = currentError();
		if (e.code() == error_code_operation_cancelled) throw;
		err = e;
	}
	for (size_t i = 0; i < output.size(); ++i) {
		if (err)
			output[i].sendError(*err);
		else
			output[i].send(value.get());
		if ((i + 1) % batchSize == 0) {
			Future<Void> pause = delay(0, TaskPriority::DefaultDelay);
			co_await pause;
		}
	}
	co_return Void();
}
