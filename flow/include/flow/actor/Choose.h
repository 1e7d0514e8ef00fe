// choose(...): one wait over several futures and streams. It yields a std::variant whose
// index() is the alternative that fired, and the body dispatches on it:
//
//     auto r = co_await choose(reply, timeout, requests);
//     switch (r.index()) { case 0: ...; case 1: ...; case 2: ... }
//
// The alternatives are tested in order and the first ready one is taken inline (only that stream
// is popped). Otherwise all are armed in order; when any fires, every one is disarmed, in order,
// before the body runs, so an alternative made ready by another's branch is not taken.
#pragma once

#include <coroutine>
#include <cstddef>
#include <exception>
#include <optional>
#include <tuple>
#include <utility>
#include <variant>

#include "flow/actor/Actor.h"

namespace choose_detail {

template <class Alternative>
struct ValueOf;
template <class U>
struct ValueOf<Future<U>> {
	using type = U;
};
template <class U>
struct ValueOf<FutureStream<U>> {
	using type = U;
};

// The ring node of alternative I; Awaiter derives from one per alternative.
template <class Awaiter, size_t I, class Alternative>
class Node;

template <class Awaiter, size_t I, class U>
class Node<Awaiter, I, Future<U>> : public Callback<U> {
public:
	static bool ready(const Future<U>& f) { return f.isReady(); }
	static U take(Future<U>& f) { return f.get(); }
	void arm(Future<U>& f) { f.addCallbackAndClear(this); }
	void disarm() { this->remove(); }

	void fire(const U& value) override { static_cast<Awaiter*>(this)->template fired<I>(value); }
	void error(Error e) override { static_cast<Awaiter*>(this)->failed(e); }
};

template <class Awaiter, size_t I, class U>
class Node<Awaiter, I, FutureStream<U>> : public SingleCallback<U> {
public:
	static bool ready(const FutureStream<U>& s) { return s.isReady(); }
	static U take(FutureStream<U>& s) { return s.pop(); }
	void arm(FutureStream<U>& s) { s.addCallbackAndClear(this); }
	void disarm() { this->remove(); }

	void fire(const U& value) override { static_cast<Awaiter*>(this)->template fired<I>(value); }
	void fire(U&& value) override { static_cast<Awaiter*>(this)->template fired<I>(std::move(value)); }
	void error(Error e) override { static_cast<Awaiter*>(this)->failed(e); }
};

template <class Indices, class... Alternatives>
class Awaiter;

template <size_t... Is, class... Alternatives>
class Awaiter<std::index_sequence<Is...>, Alternatives...> final
    : public Node<Awaiter<std::index_sequence<Is...>, Alternatives...>, Is, Alternatives>...,
      public ActorWaitPoint {
public:
	using Result = std::variant<typename ValueOf<Alternatives>::type...>;

	Awaiter(ActorCore* actor, std::tuple<Alternatives...>&& alternatives)
	    : actor(actor), alternatives(std::move(alternatives)) {}
	Awaiter(const Awaiter&) = delete;
	Awaiter& operator=(const Awaiter&) = delete;

	bool await_ready() {
		if (actor->cancelled()) return true;
		return ((node<Is>().ready(std::get<Is>(alternatives)) && (chosen = Is, true)) || ...);
	}
	// Arms in order; if a stream refuses its waiter, the ones already armed are disarmed.
	void await_suspend(std::coroutine_handle<>) {
		size_t armed = 0;
		try {
			((node<Is>().arm(std::get<Is>(alternatives)), ++armed), ...);
		} catch (...) {
			((Is < armed ? node<Is>().disarm() : void()), ...);
			throw;
		}
		actor->park(this);
	}
	Result await_resume() {
		if (actor->cancelled()) throw operation_cancelled();
		if (result) return std::move(*result);
		if (failure.isValid()) throw failure;
		std::optional<Result> taken;
		((chosen == Is ? (void)taken.emplace(std::in_place_index<Is>, node<Is>().take(std::get<Is>(alternatives)))
		               : void()),
		 ...);
		return std::move(*taken);
	}

	template <size_t I, class V>
	void fired(V&& value) {
		result.emplace(std::in_place_index<I>, std::forward<V>(value));
		resume();
	}
	void failed(Error e) {
		failure = e;
		resume();
	}
	void cancelWait() override {
		disarmAll();
		actor->self.resume();
	}

private:
	template <size_t I>
	auto& node() {
		return static_cast<Node<Awaiter, I, std::tuple_element_t<I, std::tuple<Alternatives...>>>&>(*this);
	}
	void disarmAll() { (node<Is>().disarm(), ...); }
	void resume() {
		actor->wake();
		disarmAll();
		actor->self.resume();
	}

	ActorCore* actor;
	std::tuple<Alternatives...> alternatives;
	size_t chosen = 0;
	std::optional<Result> result;
	Error failure;
};

} // namespace choose_detail

// The alternatives of one wait, each a Future<U> or a FutureStream<U>.
template <class... Alternatives>
class Choice {
public:
	explicit Choice(Alternatives... alternatives) : alternatives(std::move(alternatives)...) {}

	auto makeAwaiter(ActorCore* actor) && {
		return choose_detail::Awaiter<std::index_sequence_for<Alternatives...>, Alternatives...>(
		    actor, std::move(alternatives));
	}

private:
	std::tuple<Alternatives...> alternatives;
};

template <class... Alternatives>
Choice<std::decay_t<Alternatives>...> choose(Alternatives&&... alternatives) {
	static_assert(sizeof...(Alternatives) > 0, "choose needs at least one alternative");
	return Choice<std::decay_t<Alternatives>...>(std::forward<Alternatives>(alternatives)...);
}
