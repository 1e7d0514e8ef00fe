// The small generic actors that transform, tag and guard one future: map, success, ready,
// errorOr, holdWhile, tag, uncancellable, brokenPromiseToNever, stopAfter and their kin. Each
// passes an input's error on unchanged unless it says otherwise, and dropping its future cancels
// it and releases the inputs it holds. Waits over many futures are in WaitForAll.h, timers in
// TimedActors.h.
#pragma once

#include <cstdio>
#include <type_traits>
#include <utility>

#include "flow/actor/Actor.h"
#include "flow/actor/Choose.h"
#include "flow/actor/Error.h"
#include "flow/actor/ErrorOr.h"
#include "flow/actor/Future.h"
#include "flow/net/Network.h"
#include "flow/util/Optional.h"
#include "flow/memory/Standalone.h"
#include "flow/actor/Stream.h"
#include "flow/trace/Trace.h"
#include "flow/util/Void.h"

template <class T, class F>
Future<std::invoke_result_t<F&, const T&>> map(Future<T> what, F func) {
	T value = co_await what;
	co_return func(value);
}

template <class T, class F>
Future<std::invoke_result_t<F&, const T&>> fmap(F func, Future<T> what) {
	return map(std::move(what), std::move(func));
}

// Copies the value into `output` as it arrives; the caller keeps `output` alive until then.
template <class T>
Future<T> store(T& output, Future<T> what) {
	return map(std::move(what), [&output](const T& value) {
		output = value;
		return value;
	});
}

template <class T, class F>
Future<typename std::invoke_result_t<F&, const T&>::Element> mapAsync(Future<T> what, F actorFunc) {
	T value = co_await what;
	auto next = actorFunc(value);
	auto result = co_await next;
	co_return result;
}

template <class T>
Future<Void> success(Future<T> what) {
	co_await what;
	co_return Void();
}

// Ready when the input is, whether it failed or not.
template <class T>
Future<Void> ready(Future<T> what) {
	try {
		co_await what;
	} catch (...) {
	}
	co_return Void();
}

template <class T>
Future<ErrorOr<T>> errorOr(Future<T> what) {
	try {
		T value = co_await what;
		co_return ErrorOr<T>(std::move(value));
	} catch (...) {
		Error e = currentError();
		co_return ErrorOr<T>(e);
	}
}

template <class T>
Future<T> throwErrorOr(Future<ErrorOr<T>> what) {
	ErrorOr<T> result = co_await what;
	if (result.isError()) throw result.getError();
	co_return result.get();
}

// Keeps its copy of `object` until `what` is ready or the actor is cancelled.
template <class T, class X>
Future<T> holdWhile([[maybe_unused]] X object, Future<T> what) {
	T value = co_await what;
	co_return value;
}

template <class T>
Future<T> tag(Future<Void> signal, T value) {
	co_await signal;
	co_return value;
}

// Never succeeds: fails with `e` once `signal` is ready, or with the signal's own error.
template <class T = Void>
Future<T> tagError(Future<Void> signal, Error e) {
	co_await signal;
	throw e;
}

namespace generic_actors_detail {

template <class T>
Uncancellable tagAndForward(Promise<T> output, T value, Future<Void> signal) {
	try {
		co_await signal;
	} catch (...) {
		co_return; // the promise goes unsent
	}
	output.send(std::move(value));
}

template <class T>
Uncancellable tagAndForwardError(Promise<T> output, Error value, Future<Void> signal) {
	try {
		co_await signal;
	} catch (...) {
		co_return;
	}
	output.sendError(value);
}

template <class T>
Uncancellable forwardTo(Future<T> what, Promise<T> output) {
	try {
		T value = co_await what;
		output.send(std::move(value));
	} catch (...) {
		Error e = currentError();
		output.sendError(e);
	}
}

} // namespace generic_actors_detail

// Takes the promise out of *pOutput at once and sends `value` on it when `signal` is ready.
template <class T>
void tagAndForward(Promise<T>* pOutput, T value, Future<Void> signal) {
	generic_actors_detail::tagAndForward(std::move(*pOutput), std::move(value), std::move(signal));
}

template <class T>
void tagAndForwardError(Promise<T>* pOutput, Error value, Future<Void> signal) {
	generic_actors_detail::tagAndForwardError(std::move(*pOutput), value, std::move(signal));
}

// Dropping the returned future does not cancel `what`.
template <class T>
Future<T> uncancellable(Future<T> what) {
	Promise<T> result;
	Future<T> f = result.getFuture();
	generic_actors_detail::forwardTo(std::move(what), std::move(result));
	return f;
}

template <class T>
Future<T> brokenPromiseToNever(Future<T> in) {
	try {
		T value = co_await in;
		co_return value;
	} catch (...) {
		Error e = currentError();
		if (e.code() != error_code_broken_promise) throw;
	}
	Future<Void> never = Never();
	co_await never;
	throw internal_error();
}

// The result points at memory it does not own: the caller keeps the input's arena alive.
template <class T>
Future<Standalone<T>> removeArenaFromStandalone(Future<Standalone<T>> what) {
	Standalone<T> value = co_await what;
	co_return Standalone<T>(static_cast<const T&>(value), Arena());
}

// An error of `f` is also sent into `output`, ending that stream.
template <class T, class U>
Future<T> forwardErrors(Future<T> f, PromiseStream<U> output) {
	Optional<Error> err;
	try {
		T value = co_await f;
		co_return value;
	} catch (...) {
		err = currentError();
	}
	output.sendError(*err);
	throw *err;
}

// `f`'s outcome, or the error of `errorSignal` if that fails first; the signal must not succeed.
template <class T>
Future<T> waitOrError(Future<T> f, Future<Void> errorSignal) {
	auto r = co_await choose(f, errorSignal);
	if (r.index() == 0) co_return std::get<0>(std::move(r));
	ASSERT(false);
	throw internal_error();
}

template <class T>
Future<T> chooseActor(Future<T> lhs, Future<T> rhs) {
	auto r = co_await choose(lhs, rhs);
	if (r.index() == 0) co_return std::get<0>(std::move(r));
	co_return std::get<1>(std::move(r));
}

// Waits for `what`, then stops the event loop: a value comes back present, an error (traced,
// and printed unless it is one of the expected ways to stop) as absent.
template <class T>
Future<Optional<T>> stopAfter(Future<T> what) {
	Optional<T> result;
	try {
		T value = co_await what;
		result = std::move(value);
	} catch (...) {
		Error e = currentError();
		int c = e.code();
		bool expected = c == error_code_local_config_changed || c == error_code_operation_cancelled ||
		                c == error_code_please_reboot || c == error_code_please_reboot_delete;
		TraceEvent(expected ? SevInfo : SevError, "StopAfterError").error(e);
		if (!expected) fprintf(stderr, "Fatal Error: %s\n", e.what());
	}
	g_network->stop();
	co_return result;
}
