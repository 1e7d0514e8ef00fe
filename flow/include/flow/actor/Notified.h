// Notified<T>: a value that only grows, with waits for "at least". Waiters sit in a min-heap by
// threshold so that a set touches only the waiters it wakes. Network thread only.
#pragma once

#include <queue>
#include <utility>
#include <vector>

#include "flow/actor/Assert.h"
#include "flow/actor/Future.h"
#include "flow/util/NonCopyable.h"
#include "flow/util/Void.h"

template <class T>
class Notified : NonCopyable {
public:
	explicit Notified(T v = T()) : val(std::move(v)) {}

	const T& get() const { return val; }

	Future<Void> whenAtLeast(const T& limit) {
		if (val >= limit) return Void();
		Promise<Void> p;
		Future<Void> f = p.getFuture();
		waiting.push(Waiter{limit, std::move(p)});
		return f;
	}

	// Wakes the waiters whose threshold is reached, smallest first, after the value is stored.
	void set(const T& v) {
		ASSERT(v >= val);
		if (v == val) return;
		val = v;
		std::vector<Promise<Void>> toSend;
		while (!waiting.empty() && !(v < waiting.top().threshold)) {
			toSend.push_back(waiting.top().promise);
			waiting.pop();
		}
		for (auto& p : toSend)
			p.send(Void());
	}

private:
	struct Waiter {
		T threshold;
		Promise<Void> promise;
		bool operator>(const Waiter& r) const { return r.threshold < threshold; }
	};

	T val;
	std::priority_queue<Waiter, std::vector<Waiter>, std::greater<Waiter>> waiting;
};
