// ThreadPool: a first-in-first-out queue of actions served by named worker threads.
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "flow/platform/IThreadPool.h"
#include "flow/platform/Platform.h"
#include "flow/platform/Threads.h"
#include "flow/trace/Trace.h"

namespace {

// Blocking multi-consumer queue; once stopped, take() answers nothing at once.
class ActionQueue {
public:
	~ActionQueue() {
		for (ThreadAction* action : actions)
			action->cancel();
	}
	void put(ThreadAction* action) {
		{
			std::lock_guard lock(mutex);
			actions.push_back(action);
		}
		ready.notify_one();
	}
	ThreadAction* take() {
		std::unique_lock lock(mutex);
		ready.wait(lock, [&] { return stopped || !actions.empty(); });
		if (stopped) return nullptr;
		ThreadAction* action = actions.front();
		actions.pop_front();
		return action;
	}
	void stop() {
		{
			std::lock_guard lock(mutex);
			stopped = true;
		}
		ready.notify_all();
	}

private:
	std::mutex mutex;
	std::condition_variable ready;
	std::deque<ThreadAction*> actions;
	bool stopped = false;
};

class ThreadPool final : public IThreadPool {
public:
	ThreadPool(int stackSize, int priority) : stackSize(stackSize), priority(priority) {}
	~ThreadPool() override { stop(); }

	Future<Void> getError() override { return Never(); }
	void addThread(IThreadPoolReceiver* receiver, const char* name) override {
		workers.push_back(std::make_unique<Worker>(Worker{this, receiver, {}}));
		Worker* worker = workers.back().get();
		worker->thread = startThread(&ThreadPool::workerEntry, worker, stackSize, name);
	}
	void post(ThreadAction* action) override { queue.put(action); }
	Future<Void> stop(Error const& = success()) override {
		if (!running) return Void();
		running = false;
		queue.stop();
		for (const std::unique_ptr<Worker>& worker : workers)
			joinThread(worker->thread);
		workers.clear();
		return Void();
	}
	void addref() override { ++referenceCount; }
	void delref() override {
		if (--referenceCount == 0) delete this;
	}

private:
	struct Worker {
		ThreadPool* pool;
		IThreadPoolReceiver* receiver;
		ThreadHandle thread;
	};

	static void* workerEntry(void* argument) {
		Worker* worker = static_cast<Worker*>(argument);
		setCurrentThreadPriority(worker->pool->priority);
		try {
			worker->receiver->init();
			while (ThreadAction* action = worker->pool->queue.take())
				(*action)(worker->receiver);
		} catch (Error& e) {
			TraceEvent(SevError, "ThreadPoolError").setError(e);
		}
		delete worker->receiver;
		worker->receiver = nullptr;
		return nullptr;
	}

	int referenceCount = 1;
	int stackSize;
	int priority;
	bool running = true;
	ActionQueue queue;
	std::vector<std::unique_ptr<Worker>> workers;
};

} // namespace

Reference<IThreadPool> createThreadPool(int stackSize, int priority) {
	return Reference<IThreadPool>(new ThreadPool(stackSize, priority));
}
