// ThreadSingleAssignmentVar<T> and ThreadFuture<T>: a single-assignment variable that any OS
// thread may set, read, wait on or cancel, with the callbacks that wait on it. Callbacks run on
// the thread that sets the variable, after its lock is released (or at once on the registering
// thread when it is already set); several waiters share a ThreadMultiCallback, fired
// last-registered first. The bridges to the network thread are in ThreadHelper.h.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>
#include <vector>

#include "flow/actor/Assert.h"
#include "flow/actor/Error.h"
#include "flow/memory/FastAlloc.h"
#include "flow/actor/Future.h"
#include "flow/util/Reference.h"
#include "flow/platform/ThreadPrimitives.h"
#include "flow/util/Void.h"

class ThreadMultiCallback;

// Anything that can wait on a variable. fire and error receive `loopDepth`, 0 at every call.
class ThreadCallback {
public:
	// Ties the callback to one multi-callback holding it, at position `index` of its array.
	struct HolderRecord : FastAllocated<HolderRecord> {
		ThreadMultiCallback* multi = nullptr;
		int32_t index = 0;
		HolderRecord* prev = nullptr;
		HolderRecord* next = nullptr;
	};

	virtual void fire(const Void& unused, int& loopDepth) = 0;
	virtual void error(const Error& err, int& loopDepth) = 0;
	// Registers `cb` beside this callback and returns what the variable must now hold.
	virtual ThreadCallback* combine(ThreadCallback* cb);
	virtual bool removeCallback(ThreadCallback*) { return false; }
	// The variable is destroyed while this is still registered on it.
	virtual void destroy() { UNSTOPPABLE_ASSERT(false); }
	virtual bool isMulti() const { return false; }

	HolderRecord* getHolder(ThreadMultiCallback* multi);
	void attachHolder(ThreadMultiCallback* multi, int index);
	void detachHolder(HolderRecord* h);

protected:
	~ThreadCallback() = default;

private:
	HolderRecord firstHolder; // further records are linked after it
};

// Several callbacks registered on one variable. It stays registered, empty, once fired.
class ThreadMultiCallback final : public ThreadCallback, public FastAllocated<ThreadMultiCallback> {
public:
	void add(ThreadCallback* cb);

	void fire(const Void& unused, int& loopDepth) override;
	void error(const Error& err, int& loopDepth) override;
	ThreadCallback* combine(ThreadCallback* cb) override {
		add(cb);
		return this;
	}
	bool removeCallback(ThreadCallback* cb) override;
	void destroy() override;
	bool isMulti() const override { return true; }

	size_t size() const { return callbacks.size(); }

private:
	template <class Notify>
	void fireAll(int loopDepth, Notify notify);

	std::vector<ThreadCallback*> callbacks;
};

// The untyped part of a variable. The lock has a cache line of its own: the variable is set and
// read from different threads.
class alignas(64) ThreadSingleAssignmentVarBase {
public:
	// An OS thread blocked in waitUntilReady.
	class BlockCallback final : public ThreadCallback {
	public:
		void fire(const Void&, int&) override { event.set(); }
		void error(const Error&, int&) override { event.set(); }
		void block() { event.block(); }

	private:
		OneShotEvent event;
	};

	virtual void addReference() = 0;
	virtual void releaseReference() = 0;
	// Gives up the caller's reference; an unset variable's producer is cancelled on the network
	// thread first.
	virtual void cancel();

	bool isReady() {
		lock.enter();
		bool ready = state.load(std::memory_order_relaxed) >= valueSet;
		lock.leave();
		return ready;
	}
	bool isError() {
		lock.enter();
		bool failed = state.load(std::memory_order_relaxed) == errorSet;
		lock.leave();
		return failed;
	}
	Error getError() {
		lock.enter();
		bool failed = state.load(std::memory_order_relaxed) == errorSet;
		lock.leave();
		if (!failed) throw future_not_error();
		return error;
	}

	bool trySendError(const Error& err);
	void sendError(const Error& err) { ASSERT(trySendError(err)); }
	void registerCallback(ThreadCallback* cb, int& userParam);
	// Blocks the calling OS thread, which must not be the one that will set the variable.
	void waitUntilReady();
	// The network-thread actor that produces the value; cancel() cancels it. Set before the
	// variable is handed to the network thread, and touched there only afterwards.
	void setProducer(Future<Void> f) { producer = std::move(f); }
	Future<Void> takeProducer() { return std::move(producer); }

protected:
	static constexpr int unset = 0, valueSet = 2, errorSet = 3;

	ThreadSingleAssignmentVarBase() = default;
	virtual ~ThreadSingleAssignmentVarBase();

	// Stores via `store` under the lock and fires; false when already set.
	template <class Store>
	bool set(int newState, Store store);

	alignas(64) SpinLock lock;
	alignas(64) std::atomic<int32_t> state = unset;
	Error error;
	ThreadCallback* callback = nullptr;
	Future<Void> producer;
};

template <class Store>
bool ThreadSingleAssignmentVarBase::set(int newState, Store store) {
	lock.enter();
	if (state.load(std::memory_order_relaxed) != unset) {
		lock.leave();
		return false;
	}
	store();
	state.exchange(newState);
	ThreadCallback* cb = callback;
	if (cb && !cb->isMulti()) callback = nullptr;
	lock.leave();
	if (cb) {
		int loopDepth = 0;
		if (newState == errorSet)
			cb->error(error, loopDepth);
		else
			cb->fire(Void(), loopDepth);
	}
	return true;
}

template <class T>
class ThreadSingleAssignmentVar final : public ThreadSingleAssignmentVarBase,
                                        public ThreadSafeReferenceCounted<ThreadSingleAssignmentVar<T>> {
public:
	void addReference() override { ThreadSafeReferenceCounted<ThreadSingleAssignmentVar<T>>::addReference(); }
	void releaseReference() override { ThreadSafeReferenceCounted<ThreadSingleAssignmentVar<T>>::releaseReference(); }

	T get() {
		lock.enter();
		int s = state.load(std::memory_order_relaxed);
		if (s == errorSet) {
			Error e = error;
			lock.leave();
			throw e;
		}
		if (s != valueSet) {
			lock.leave();
			throw future_not_set();
		}
		T result = value;
		lock.leave();
		return result;
	}

	// Setting twice is an internal error; the first value stays.
	template <class U>
	void send(U&& v) {
		if (!set(valueSet, [&] { value = std::forward<U>(v); })) ASSERT(false);
	}

private:
	T value{};
};

// A counted handle on a variable, usable on any thread.
template <class T>
class ThreadFuture {
public:
	ThreadFuture() = default;
	// Adopts the reference that `var` carries.
	explicit ThreadFuture(ThreadSingleAssignmentVar<T>* var) : var(var) {}
	ThreadFuture(const ThreadFuture& r) : var(r.var) {
		if (var) var->addReference();
	}
	ThreadFuture(ThreadFuture&& r) noexcept : var(std::exchange(r.var, nullptr)) {}
	~ThreadFuture() {
		if (var) var->releaseReference();
	}
	ThreadFuture& operator=(ThreadFuture r) noexcept {
		std::swap(var, r.var);
		return *this;
	}

	bool isValid() const { return var != nullptr; }
	bool isReady() const { return var->isReady(); }
	bool isError() const { return var->isError(); }
	T get() const { return var->get(); }
	Error getError() const { return var->getError(); }
	void registerCallback(ThreadCallback* cb, int& userParam) const { var->registerCallback(cb, userParam); }
	void waitUntilReady() const { var->waitUntilReady(); }
	// Empties the handle and cancels with its reference.
	void cancel() { std::exchange(var, nullptr)->cancel(); }

	ThreadSingleAssignmentVar<T>* getPtr() const { return var; }

private:
	ThreadSingleAssignmentVar<T>* var = nullptr;
};
