// AsyncMap<K, V>: a map whose keys each carry a change future. An entry exists while its value
// differs from the default or while somebody waits on it; signalKey fires a key's waiters and
// signalRange those of a key range. YieldedAsyncMap spreads the waiters of one change over later
// turns of a busy loop. The failure monitor keeps its waiters of addresses and endpoints here.
#pragma once

#include <map>
#include <utility>
#include <vector>

#include "flow/actor/Actor.h"
#include "flow/actor/Assert.h"
#include "flow/actor/Error.h"
#include "flow/actor/Future.h"
#include "flow/net/Network.h"
#include "flow/util/NonCopyable.h"
#include "flow/util/Optional.h"
#include "flow/util/Void.h"

// `source`'s outcome, delivered a turn later (at the running priority) when the loop is busy.
inline Future<Void> afterYield(Future<Void> source) {
	Optional<Error> err;
	try {
		co_await source;
	} catch (...) {
		err = currentError();
	}
	if (g_network->shouldYield(TaskPriority::DefaultYield)) {
		Future<Void> later = delay(0, g_network->getCurrentPriority());
		co_await later;
	}
	if (err) throw *err;
	co_return Void();
}

template <class K, class V>
class AsyncMap : NonCopyable {
public:
	explicit AsyncMap(V defaultValue = V()) : defaultValue(std::move(defaultValue)) {}

	// Waiters still holding change futures receive broken_promise.
	virtual ~AsyncMap() {
		destructing = true;
		items.clear();
	}

	virtual Future<Void> changeFuture(const K& k) {
		Entry& entry = items.try_emplace(k, Entry{defaultValue, Promise<Void>()}).first->second;
		if (entry.value == defaultValue) return destroyOnCancel(this, k, entry.change.getFuture(), false);
		return entry.change.getFuture();
	}

	// Fires the key's waiters after installing a fresh change promise; an entry at the default
	// value goes.
	void signalKey(const K& k) {
		auto i = items.find(k);
		if (i == items.end()) return;
		Promise<Void> previous = std::exchange(i->second.change, Promise<Void>());
		if (i->second.value == defaultValue) items.erase(i);
		previous.send(Void());
	}

	// Fires the waiters of every key in [begin, end), in key order; entries stay.
	void signalRange(const K& begin, const K& end) {
		if (!(begin < end)) return;
		std::vector<Promise<Void>> previous;
		for (auto i = items.lower_bound(begin); i != items.end() && i->first < end; ++i)
			previous.push_back(std::exchange(i->second.change, Promise<Void>()));
		for (auto& p : previous)
			p.send(Void());
	}

	// Drops the entries nobody waits on.
	void clearUnwatched() {
		std::erase_if(items, [](const auto& item) { return item.second.change.getFutureReferenceCount() == 0; });
	}

protected:
	struct Entry {
		V value;
		Promise<Void> change;
	};

	// Waits on `change`; a cancelled last waiter of an entry at the default value erases it.
	static Future<Void> destroyOnCancel(AsyncMap* self, K key, Future<Void> change, bool yielded) {
		Optional<Error> err;
		try {
			if (yielded) {
				Future<Void> deferred = afterYield(change);
				co_await deferred;
			} else {
				co_await change;
			}
			co_return Void();
		} catch (...) {
			err = currentError();
		}
		if (err->code() == error_code_operation_cancelled && !self->destructing &&
		    change.getFutureReferenceCount() == 1 && change.getPromiseReferenceCount() == 1)
			self->items.erase(key);
		throw *err;
	}

	std::map<K, Entry> items;
	V defaultValue;
	bool destructing = false;
};

template <class K, class V>
class YieldedAsyncMap : public AsyncMap<K, V> {
public:
	using AsyncMap<K, V>::AsyncMap;

	Future<Void> changeFuture(const K& k) override {
		auto& entry = this->items.try_emplace(k, typename AsyncMap<K, V>::Entry{this->defaultValue, Promise<Void>()})
		                  .first->second;
		if (entry.value == this->defaultValue)
			return AsyncMap<K, V>::destroyOnCancel(this, k, entry.change.getFuture(), true);
		return afterYield(entry.change.getFuture());
	}
};
