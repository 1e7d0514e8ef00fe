// AsyncVar<T>: a value with a future that fires at its next change; AsyncTrigger: the same
// signal without a value. Both install the new state before waking the old waiters, so a
// woken waiter already sees the new value and can wait again at once. Network thread only.
#pragma once

#include <utility>

#include "flow/actor/Actor.h"
#include "flow/actor/Future.h"
#include "flow/util/NonCopyable.h"
#include "flow/util/Reference.h"
#include "flow/util/Void.h"

template <class T>
class AsyncVar : NonCopyable, public ThreadUnsafeReferenceCounted<AsyncVar<T>> {
public:
	AsyncVar() : value() {}
	explicit AsyncVar(const T& v) : value(v) {}

	const T& get() const { return value; }
	Future<Void> onChange() const { return nextChange.getFuture(); }

	// Fires the change future only when the value differs.
	void set(const T& v) {
		if (v == value) return;
		Promise<Void> previous = std::exchange(nextChange, Promise<Void>());
		value = v;
		previous.send(Void());
	}
	// Replaces the value and wakes every waiter, even when the value is equal.
	void setUnconditional(const T& v) {
		Promise<Void> previous = std::exchange(nextChange, Promise<Void>());
		value = v;
		previous.send(Void());
	}

private:
	T value;
	Promise<Void> nextChange;
};

class AsyncTrigger : NonCopyable {
public:
	Future<Void> onTrigger() const { return next.getFuture(); }

	// Wakes everyone waiting on an earlier onTrigger(); destroying the trigger breaks them instead.
	void trigger() {
		Promise<Void> previous = std::exchange(next, Promise<Void>());
		previous.send(Void());
	}

private:
	Promise<Void> next;
};

// Triggers `to` at every change of `from`; never ends by itself.
template <class T>
Future<Void> forward(Reference<AsyncVar<T>> from, AsyncTrigger* to) {
	while (true) {
		Future<Void> changed = from->onChange();
		co_await changed;
		to->trigger();
	}
}
