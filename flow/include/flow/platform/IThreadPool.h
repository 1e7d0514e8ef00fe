// IThreadPool: blocking work that must not run on the network thread, posted as ThreadActions to
// named worker threads (nice value of the pool) that each own one IThreadPoolReceiver. Posting,
// adding workers and stopping belong to one thread; the queue is the only shared structure.
#pragma once

#include <memory>

#include "flow/actor/Error.h"
#include "flow/actor/Future.h"
#include "flow/util/Reference.h"
#include "flow/util/Void.h"

class IThreadPoolReceiver {
public:
	virtual ~IThreadPoolReceiver() = default;
	// Once, on the worker's thread, before its first action.
	virtual void init() = 0;
};

class ThreadAction {
public:
	// Performs the action with the worker's receiver, then destroys it.
	virtual void operator()(IThreadPoolReceiver* receiver) = 0;
	// Destroys the action unrun.
	virtual void cancel() = 0;
	virtual double getTimeEstimate() const = 0;

protected:
	virtual ~ThreadAction() = default;
};

// An action for receivers of type Receiver: runs receiver->action(*this).
template <class Receiver, class Action>
class TypedAction : public ThreadAction {
public:
	void operator()(IThreadPoolReceiver* receiver) override {
		std::unique_ptr<Action> self(static_cast<Action*>(this));
		static_cast<Receiver*>(receiver)->action(*self);
	}
	void cancel() override { delete static_cast<Action*>(this); }
};

class IThreadPool {
public:
	virtual ~IThreadPool() = default;
	// Never ready: a worker's failure shows only as its "ThreadPoolError" event.
	virtual Future<Void> getError() = 0;
	// Starts one worker thread that owns the receiver.
	virtual void addThread(IThreadPoolReceiver* receiver, const char* name) = 0;
	// Takes the action; one still queued when the pool goes is cancelled.
	virtual void post(ThreadAction* action) = 0;
	// Stops taking actions and joins every worker.
	virtual Future<Void> stop(Error const& e = success()) = 0;
	virtual bool isCoro() const { return false; }
	virtual void addref() = 0;
	virtual void delref() = 0;
	void addReference() { addref(); }
	void releaseReference() { delref(); }
};

Reference<IThreadPool> createThreadPool(int stackSize = 0, int priority = 10);
