// Bridges between OS threads and the network thread: onMainThreadVoid and onMainThread run a
// function there from any thread, and safeThreadFutureToFuture turns a ThreadFuture into a
// Future that a network-thread actor can wait on, passing cancellation back. Every hand-off goes
// through INetwork::onMainThread, so a value reaches the network side only through the loop.
#pragma once

#include <type_traits>
#include <utility>

#include "flow/actor/Actor.h"
#include "flow/actor/Error.h"
#include "flow/actor/Future.h"
#include "flow/net/Network.h"
#include "flow/util/Optional.h"
#include "flow/actor/ThreadFuture.h"
#include "flow/trace/Trace.h"

namespace internal_thread_helper {

template <class F>
Uncancellable doOnMainThreadVoid(Future<Void> signal, F f) {
	try {
		co_await signal;
	} catch (...) {
		co_return; // the loop stopped before taking the signal: f never runs
	}
	try {
		f();
	} catch (...) {
	}
}

// Gives the actor's reference to the variable back when its body ends, however it ends.
template <class T>
struct VarReleaser {
	ThreadSingleAssignmentVar<T>* var;
	~VarReleaser() { var->releaseReference(); }
};

template <class T, class F>
Future<Void> doOnMainThread(Future<Void> signal, F f, ThreadSingleAssignmentVar<T>* result) {
	VarReleaser<T> releaser{result};
	Optional<Error> err;
	try {
		co_await signal;
		Future<T> work = f();
		T value = co_await work;
		// The variable's holders may be on other threads: it must not keep this actor's future,
		// which only the network thread may drop.
		result->takeProducer();
		result->send(std::move(value));
	} catch (...) {
		err = currentError();
	}
	if (err) {
		result->takeProducer();
		if (result->isReady()) TraceEvent(SevError, "OnMainThreadSetTwice").setError(*err);
		result->sendError(*err);
	}
	co_return Void();
}

} // namespace internal_thread_helper

// Runs f on the network thread as a task of `priority`; from any thread. After the loop has
// stopped, f never runs.
template <class F>
void onMainThreadVoid(F f, TaskPriority priority = TaskPriority::DefaultOnMainThread) {
	Promise<Void> signal;
	internal_thread_helper::doOnMainThreadVoid(signal.getFuture(), std::move(f));
	g_network->onMainThread(std::move(signal), priority);
	// A promise the loop did not take is dropped here, ending the actor without running f.
}

// Runs f (returning a Future) on the network thread; its outcome becomes the thread future's.
template <class F>
auto onMainThread(F f) {
	using T = typename std::invoke_result_t<F&>::Element;
	auto* result = new ThreadSingleAssignmentVar<T>();
	result->addReference(); // the producing actor's
	Promise<Void> signal;
	result->setProducer(internal_thread_helper::doOnMainThread<T, F>(signal.getFuture(), std::move(f), result));
	g_network->onMainThread(std::move(signal), TaskPriority::DefaultOnMainThread);
	return ThreadFuture<T>(result);
}

// Waits on a variable for a network-thread actor: on whichever thread sets the variable it only
// hands its promise to the loop, so the network side reads the outcome from the variable.
template <class T>
class UtilCallback final : public ThreadCallback {
public:
	UtilCallback(ThreadFuture<T> future, Promise<Void> promise)
	    : future(std::move(future)), promise(std::move(promise)) {}

	void fire(const Void&, int&) override { handOff(); }
	void error(const Error&, int&) override { handOff(); }
	void destroy() override {}

private:
	void handOff() {
		g_network->onMainThread(std::move(promise), TaskPriority::DefaultOnMainThread);
		delete this; // drops the promise if the stopped loop refused it, and the thread future
	}

	ThreadFuture<T> future;
	Promise<Void> promise;
};

template <class T>
Future<T> safeThreadFutureToFuture(ThreadFuture<T> threadFuture) {
	Promise<Void> handoff;
	Future<Void> onReady = handoff.getFuture();
	int userParam = 0;
	threadFuture.registerCallback(new UtilCallback<T>(threadFuture, std::move(handoff)), userParam);
	Optional<Error> err;
	try {
		co_await onReady;
	} catch (...) {
		err = currentError();
	}
	if (err) {
		Error e = *err;
		ASSERT(e.code() == error_code_operation_cancelled || e.code() == error_code_broken_promise);
		if (e.code() == error_code_operation_cancelled) threadFuture.cancel();
		throw e;
	}
	ASSERT(threadFuture.isReady());
	if (threadFuture.isError()) throw threadFuture.getError();
	co_return threadFuture.get();
}
