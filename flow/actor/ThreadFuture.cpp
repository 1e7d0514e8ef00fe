// The untyped parts of the thread-safe variable: holder records, the multi-callback, setting,
// registering, blocking waits and cancellation.
#include "flow/actor/ThreadFuture.h"

#include "flow/platform/ThreadHelper.h"
#include "flow/trace/Trace.h"

ThreadCallback* ThreadCallback::combine(ThreadCallback* cb) {
	auto* multi = new ThreadMultiCallback();
	multi->add(this);
	multi->add(cb);
	return multi;
}

ThreadCallback::HolderRecord* ThreadCallback::getHolder(ThreadMultiCallback* multi) {
	for (HolderRecord* h = &firstHolder; h; h = h->next)
		if (h->multi == multi) return h;
	return nullptr;
}

void ThreadCallback::attachHolder(ThreadMultiCallback* multi, int index) {
	HolderRecord* h = &firstHolder;
	if (firstHolder.multi) {
		h = new HolderRecord();
		h->prev = &firstHolder;
		h->next = firstHolder.next;
		if (h->next) h->next->prev = h;
		firstHolder.next = h;
	}
	h->multi = multi;
	h->index = index;
}

void ThreadCallback::detachHolder(HolderRecord* h) {
	UNSTOPPABLE_ASSERT(h != nullptr);
	if (h == &firstHolder) {
		h->multi = nullptr;
		return;
	}
	h->prev->next = h->next;
	if (h->next) h->next->prev = h->prev;
	delete h;
}

void ThreadMultiCallback::add(ThreadCallback* callback) {
	UNSTOPPABLE_ASSERT(callback->getHolder(this) == nullptr);
	callback->attachHolder(this, int(callbacks.size()));
	callbacks.push_back(callback);
}

template <class Notify>
void ThreadMultiCallback::fireAll(int loopDepth, Notify notify) {
	if (callbacks.size() > 10000)
		TraceEvent(SevWarn, "LargeMultiCallback").detail("CallbacksSize", uint64_t(callbacks.size()));
	UNSTOPPABLE_ASSERT(loopDepth == 0);
	while (!callbacks.empty()) {
		ThreadCallback* cb = callbacks.back();
		callbacks.pop_back();
		cb->detachHolder(cb->getHolder(this));
		int depth = 0;
		notify(cb, depth);
	}
}

void ThreadMultiCallback::fire(const Void& unused, int& loopDepth) {
	fireAll(loopDepth, [&](ThreadCallback* cb, int& depth) { cb->fire(unused, depth); });
}

void ThreadMultiCallback::error(const Error& err, int& loopDepth) {
	fireAll(loopDepth, [&](ThreadCallback* cb, int& depth) { cb->error(err, depth); });
}

bool ThreadMultiCallback::removeCallback(ThreadCallback* cb) {
	HolderRecord* h = cb->getHolder(this);
	if (!h) return false;
	UNSTOPPABLE_ASSERT(h->index < int(callbacks.size()) && h->index >= 0);
	if (h->index != int(callbacks.size()) - 1) {
		ThreadCallback* moved = callbacks.back();
		callbacks[h->index] = moved;
		moved->getHolder(this)->index = h->index;
	}
	callbacks.pop_back();
	cb->detachHolder(h);
	return true;
}

void ThreadMultiCallback::destroy() {
	UNSTOPPABLE_ASSERT(callbacks.empty());
	delete this;
}

ThreadSingleAssignmentVarBase::~ThreadSingleAssignmentVarBase() {
	if (callback) callback->destroy();
}

bool ThreadSingleAssignmentVarBase::trySendError(const Error& err) {
	return set(errorSet, [&] { error = err; });
}

void ThreadSingleAssignmentVarBase::registerCallback(ThreadCallback* cb, int& userParam) {
	lock.enter();
	if (state.load(std::memory_order_relaxed) < valueSet) {
		callback = callback ? callback->combine(cb) : cb;
		lock.leave();
		return;
	}
	lock.leave();
	// Set for good: error and value no longer change.
	if (state.load(std::memory_order_relaxed) == errorSet)
		cb->error(error, userParam);
	else
		cb->fire(Void(), userParam);
}

void ThreadSingleAssignmentVarBase::waitUntilReady() {
	if (isReady()) return;
	BlockCallback cb;
	int userParam = 0;
	registerCallback(&cb, userParam);
	cb.block();
}

void ThreadSingleAssignmentVarBase::cancel() {
	// A stale "not ready" only costs a trip to the network thread.
	if (state.load() >= valueSet) {
		releaseReference();
		return;
	}
	onMainThreadVoid(
	    [this] {
		    Future<Void> producing = takeProducer();
		    producing.cancel();
		    releaseReference();
	    },
	    TaskPriority::DefaultOnMainThread);
}
