// Actors: functions returning Future<T> written as C++20 coroutines. The coroutine's promise is
// the actor's SAV<T> (the head of its own future's ring), so the frame is the actor's one
// allocation, holding its result, its state and the callback node of every wait.
//
// - The body runs inside the call until it waits on something not ready; a ready future is
//   consumed inline, so an actor whose waits are all ready finishes before its call returns.
// - co_await takes a Future<U>, a FutureStream<U> (its next value) or a choose(...) (Choose.h).
// - Parameters are values: a reference parameter does not compile, nor does a member function
//   or lambda actor. Pass the object an actor works on as a Reference<T> or a pointer.
// - Dropping the last future of an actor cancels it: the wait it is parked at throws
//   operation_cancelled, and so does every later wait.
// - Errors in the body: an Error, whether thrown by the body, by a ready future or delivered by a
//   callback, goes to the innermost enclosing handler; any other exception is unknown_error
//   (4000). So every handler catches all and maps the current exception with currentError()
//   (Error.h); `catch (Error& e)` would let a library's exception skip the handler, and the CI
//   check scripts/check-actor-handlers.py refuses it. operation_cancelled arrives the same way
//   and is usually rethrown.
// - C++ forbids co_await inside a catch handler. Keep the error and wait after the try block:
//
//       while (true) {
//           Optional<Error> err;
//           try { co_await tr.commit(); break; }
//           catch (...) { err = currentError(); }
//           co_await tr.onError(*err);
//       }
//
// - Temporaries in a statement that contains co_await: g++ 12 destroys twice an object that a
//   prvalue initialises in place there, namely the class-type result of a ?: (`c ? T(x) : T(y)`,
//   both branches' objects are destroyed), the members of a braced aggregate (`Agg{a, b}`) and
//   a lambda's init-capture (`[t = T()]`); a std::initializer_list there does not compile, and a
//   temporary in the condition of a ?: whose branch waits crashes the compiler. Build such values
//   in a statement of their own. Everything else is fine and needs no naming: calls with
//   temporary arguments (also bound to const&), a future returned by a call, several co_awaits in
//   one expression, std::pair and other classes with constructors. "/flow/Actor/awaitTemporaries"
//   pins both lists.
// - Work that nobody waits for returns Uncancellable instead of a future.
#pragma once

#include <coroutine>
#include <cstdint>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

#include "flow/actor/Error.h"
#include "flow/memory/FastAlloc.h"
#include "flow/actor/Future.h"
#include "flow/actor/Stream.h"

// The awaiter an actor is parked at; cancellation takes its nodes out of their rings.
class ActorWaitPoint {
public:
	virtual void cancelWait() = 0;

protected:
	~ActorWaitPoint() = default;
};

class ActorCore;

// What co_await accepts besides futures and streams: a type that builds its own awaiter.
template <class A>
concept ActorAwaitable = requires(A&& a, ActorCore* actor) {
	std::forward<A>(a).makeAwaiter(actor);
};

// The part of an actor that its waits see: whether it runs, is parked or was cancelled, and
// how to resume it.
class ActorCore {
public:
	ActorWaitPoint* parked = nullptr;
	std::coroutine_handle<> self;
	// 0 while running, 1 while parked at a wait, -1 once cancelled. Last, so that a derived
	// promise's small members share its padding.
	int8_t waitState = 0;

	bool cancelled() const { return waitState < 0; }
	void park(ActorWaitPoint* at) {
		waitState = 1;
		parked = at;
	}
	// Called by a node of the parked wait when it fires, before it resumes the body.
	void wake() {
		if (waitState > 0) waitState = 0;
	}

	template <class U>
	auto await_transform(const Future<U>& f);
	template <class U>
	auto await_transform(Future<U>&& f);
	template <class U>
	auto await_transform(const FutureStream<U>& s);
	template <ActorAwaitable A>
	auto await_transform(A&& a) {
		return std::forward<A>(a).makeAwaiter(this);
	}

	// Frames come from the size classes of the fast allocator; very large ones from the heap.
	[[nodiscard]] static void* operator new(size_t size) {
#define QVN_FRAME_FROM_CLASS(n)                                                                                        \
	if (size <= n) return FastAllocator<n>::allocate();
		QVN_FAST_ALLOC_SIZES(QVN_FRAME_FROM_CLASS)
#undef QVN_FRAME_FROM_CLASS
		return ::operator new(size);
	}
	static void operator delete(void* ptr, size_t size) {
#define QVN_FRAME_TO_CLASS(n)                                                                                          \
	if (size <= n) return FastAllocator<n>::release(ptr);
		QVN_FAST_ALLOC_SIZES(QVN_FRAME_TO_CLASS)
#undef QVN_FRAME_TO_CLASS
		::operator delete(ptr);
	}
};

// A wait on a future. The awaiter lives in the frame and is itself the ring node, so waiting
// allocates nothing. A named future is only borrowed (the awaiter holds no handle, keeping the
// frame small): it takes a reference of its own for the ring when it parks. A temporary's
// reference moves into the ring.
template <class U, bool Owning>
class FutureAwaiter final : public Callback<U>, public ActorWaitPoint {
public:
	FutureAwaiter(ActorCore* actor, const Future<U>& f) requires(!Owning) : actor(actor), sav(f.getPtr()) {}
	FutureAwaiter(ActorCore* actor, Future<U>&& f) requires(Owning)
	    : actor(actor), owned(std::move(f)), sav(owned.getPtr()) {}
	FutureAwaiter(const FutureAwaiter&) = delete;
	FutureAwaiter& operator=(const FutureAwaiter&) = delete;

	// A cancelled actor does not look at the future: its wait throws at once.
	bool await_ready() const { return actor->cancelled() || sav->isSet(); }
	void await_suspend(std::coroutine_handle<>) {
		if constexpr (Owning)
			owned.extractPtr();
		else
			sav->addFutureRef();
		sav->addCallbackAndDropFutureRef(this);
		actor->park(this);
	}
	// The state is alive here: a resumed wait runs inside its sender's send, which holds a
	// promise reference, and a ready one is still held by the awaited future.
	U await_resume() const {
		if (actor->cancelled()) throw operation_cancelled();
		return sav->get();
	}

	void fire(const U&) override { resume(); }
	void error(Error) override { resume(); }
	void cancelWait() override {
		this->remove();
		actor->self.resume();
	}

private:
	void resume() {
		actor->wake();
		this->remove();
		actor->self.resume();
	}

	struct Borrowed {};

	ActorCore* actor;
	[[no_unique_address]] std::conditional_t<Owning, Future<U>, Borrowed> owned;
	SAV<U>* sav;
};

// A wait for the next value of a stream. A value handed over while parked is kept here, since
// the stream never queues it.
template <class U>
class StreamAwaiter final : public SingleCallback<U>, public ActorWaitPoint {
public:
	StreamAwaiter(ActorCore* actor, const FutureStream<U>& s) : actor(actor), stream(s) {}
	StreamAwaiter(const StreamAwaiter&) = delete;
	StreamAwaiter& operator=(const StreamAwaiter&) = delete;

	bool await_ready() const { return actor->cancelled() || stream.isReady(); }
	void await_suspend(std::coroutine_handle<>) {
		stream.addCallbackAndClear(this);
		actor->park(this);
	}
	U await_resume() {
		if (actor->cancelled()) throw operation_cancelled();
		if (value) return std::move(*value);
		if (failure.isValid()) throw failure;
		return stream.pop();
	}

	void fire(const U& v) override {
		value.emplace(v);
		resume();
	}
	void fire(U&& v) override {
		value.emplace(std::move(v));
		resume();
	}
	void error(Error e) override {
		failure = e;
		resume();
	}
	void cancelWait() override {
		this->remove();
		actor->self.resume();
	}

private:
	void resume() {
		actor->wake();
		this->remove();
		actor->self.resume();
	}

	ActorCore* actor;
	FutureStream<U> stream;
	std::optional<U> value;
	Error failure;
};

template <class U>
auto ActorCore::await_transform(const Future<U>& f) {
	return FutureAwaiter<U, false>(this, f);
}
template <class U>
auto ActorCore::await_transform(Future<U>&& f) {
	return FutureAwaiter<U, true>(this, std::move(f));
}
template <class U>
auto ActorCore::await_transform(const FutureStream<U>& s) {
	return StreamAwaiter<U>(this, s);
}

// The promise of every actor returning Future<T>: its SAV<T>, started with one promise
// reference (the running body) and one future (the one the call returns).
template <class T>
class Actor : public SAV<T>, public ActorCore {
public:
	Actor() : SAV<T>(1, 1) {}

	using ActorCore::operator new;
	using ActorCore::operator delete;

	// Adopts the initial future count.
	Future<T> get_return_object() { return Future<T>(static_cast<SAV<T>*>(this)); }
	std::suspend_never initial_suspend() noexcept { return {}; }

	// Nothing is constructed when nobody can see the result.
	template <class V = T>
	void return_value(V&& value) {
		if (this->futures == 0) {
			outcome = Outcome::Discarded;
			return;
		}
		::new (this->valueStorage()) T(std::forward<V>(value));
		outcome = Outcome::Value;
	}

	void unhandled_exception() {
		Error e = currentError();
		failure = int16_t(e.code()) > 0 ? e : internal_error();
		outcome = Outcome::Failed;
	}

	// Delivers the result once the body has ended and its state is released. The frame goes
	// when no future remains.
	auto final_suspend() noexcept {
		struct Deliver {
			Actor* actor;
			bool await_ready() noexcept { return false; }
			void await_suspend(std::coroutine_handle<>) noexcept { actor->deliver(); }
			void await_resume() noexcept {}
		};
		return Deliver{this};
	}

	void destroy() override { self.destroy(); }

	// Cancelling a parked actor resumes it with operation_cancelled; a running or finished one
	// only learns it at its next wait.
	void cancel() override {
		int8_t previous = std::exchange(waitState, int8_t(-1));
		if (previous > 0) parked->cancelWait();
	}

private:
	enum class Outcome : uint8_t { Running, Value, Failed, Discarded };

	void deliver() noexcept {
		switch (outcome) {
		case Outcome::Value:
			return this->finishSendAndDropPromiseRef();
		case Outcome::Discarded:
			return destroy();
		case Outcome::Running: // the body flowed off its end without co_return
			failure = internal_error();
			[[fallthrough]];
		case Outcome::Failed:
			return this->sendErrorAndDropPromiseRef(failure);
		}
	}

	Outcome outcome = Outcome::Running;
	Error failure;
};

// Parameter copies that the end of the body releases (by moving them out), so that an actor's
// held objects and losing inputs go before its result is delivered, not with its frame.
template <class P>
inline constexpr bool releasedAtEnd =
    !std::is_trivially_destructible_v<P> && std::is_move_constructible_v<P> && !std::is_const_v<P>;

template <class T, class... Params>
class ActorPromise final : public Actor<T> {
public:
	explicit ActorPromise(Params&... copies) : params(&copies...) {
		this->self = std::coroutine_handle<ActorPromise>::from_promise(*this);
	}

	auto final_suspend() noexcept {
		std::apply([](auto*... p) { (release(p), ...); }, params);
		return Actor<T>::final_suspend();
	}

private:
	template <class P>
	static void release(P* p) {
		if constexpr (releasedAtEnd<P>) {
			P released(std::move(*p));
		}
	}

	std::tuple<Params*...> params;
};

template <class T>
class ActorPromise<T> final : public Actor<T> {
public:
	ActorPromise() { this->self = std::coroutine_handle<ActorPromise>::from_promise(*this); }
};

template <class T, class... Params>
struct std::coroutine_traits<Future<T>, Params...> {
	static_assert(!(std::is_reference_v<Params> || ...),
	              "an actor takes its parameters by value (pass a Reference or pointer to share an object); "
	              "member functions and lambdas cannot be actors");
	using promise_type =
	    std::conditional_t<(releasedAtEnd<Params> || ...), ActorPromise<T, Params...>, ActorPromise<T>>;
};

// Return type of a fire-and-forget actor: nobody holds it, so it cannot be cancelled and has no
// result; its frame is freed when the body ends. An error escaping it is traced and dropped.
class Uncancellable {
public:
	class promise_type : public ActorCore {
	public:
		promise_type() { self = std::coroutine_handle<promise_type>::from_promise(*this); }
		Uncancellable get_return_object() noexcept { return {}; }
		std::suspend_never initial_suspend() noexcept { return {}; }
		std::suspend_never final_suspend() noexcept { return {}; }
		void return_void() noexcept {}
		void unhandled_exception() noexcept;
	};
};

template <class... Params>
struct std::coroutine_traits<Uncancellable, Params...> {
	static_assert(!(std::is_reference_v<Params> || ...),
	              "an actor takes its parameters by value (pass a Reference or pointer to share an object); "
	              "member functions and lambdas cannot be actors");
	using promise_type = Uncancellable::promise_type;
};
