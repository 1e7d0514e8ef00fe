// Net2, the process's event loop. The thread that calls runLoop becomes the network thread and
// runs, turn after turn: due timers and work handed over by other threads join the ready heap,
// then ready tasks run by priority until the heap is empty or the turn's budget of processor
// time-stamp ticks is spent. With nothing ready it sleeps until the next timer or a hand-over.
#include "flow/Network.h"

#include <x86intrin.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <vector>

#include "flow/Actor.h"
#include "flow/TaskQueue.h"
#include "flow/Trace.h"

INetwork* g_network = nullptr;

namespace {

// Defaults of the runtime knobs TSC_YIELD_TIME and READY_QUEUE_RESERVED_SIZE.
constexpr int64_t tscYieldTime = 1000000;
constexpr size_t readyQueueReservedSize = 8192;

// Delays this long or longer never fire.
constexpr double neverDelay = 4e12;

double wallSeconds() {
	return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The monotonic clock, offset once so that it reads like wall-clock seconds.
double monotonicSeconds() {
	auto steady = [] {
		return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
	};
	static const double offset = wallSeconds() - steady();
	return steady() + offset;
}

int64_t timeStampCounter() {
	return int64_t(__rdtsc());
}

// The network whose loop runs on this thread.
thread_local const INetwork* t_runningNetwork = nullptr;

// stop() called off the network thread runs again on it once the loop takes the signal; a
// signal refused because the loop already stopped breaks, and then nothing is left to do.
Uncancellable stopWhenSignalled(Future<Void> signal, INetwork* network) {
	try {
		co_await signal;
	} catch (const Error&) {
		co_return;
	}
	network->stop();
}

class Net2 final : public INetwork {
public:
	Net2() : tasks(readyQueueReservedSize), currentTime(monotonicSeconds()) {}

	double now() const override { return currentTime.load(); }
	double timer() const override { return wallSeconds(); }
	double monotonicTimer() const override { return monotonicSeconds(); }

	Future<Void> delay(double seconds, TaskPriority priority) override {
		if (seconds >= neverDelay) return Never();
		auto* task = new ReadyTask(Promise<Void>());
		Future<Void> ready = task->signal.getFuture();
		// Not positive, or NaN: the next task phase.
		if (seconds > 0)
			tasks.addTimer(now() + seconds, priority, task);
		else
			tasks.addReady(priority, task);
		return ready;
	}

	Future<Void> yield(TaskPriority priority) override {
		if (priority == TaskPriority::DefaultYield) priority = currentTaskPriority;
		if (yieldsThisTurn) {
			++yieldsThisTurn;
		} else if (!shouldYieldAt(priority, timeStampCounter())) {
			setCurrentPriority(priority);
			return Void();
		}
		auto* task = new ReadyTask(Promise<Void>());
		Future<Void> ready = task->signal.getFuture();
		tasks.addReady(priority, task);
		return ready;
	}

	bool shouldYield(TaskPriority priority) override {
		if (yieldsThisTurn) {
			++yieldsThisTurn;
			return true;
		}
		return shouldYieldAt(priority, timeStampCounter());
	}

	TaskPriority getCurrentPriority() const override { return currentTaskPriority; }
	void setCurrentPriority(TaskPriority priority) override { currentTaskPriority = priority; }

	void stop() override {
		if (!runsOnNetworkThread()) {
			Promise<Void> signal;
			stopWhenSignalled(signal.getFuture(), this);
			onMainThread(std::move(signal), TaskPriority::DefaultOnMainThread);
			return;
		}
		stopped.exchange(true);
		// A task nobody waits for can go; one with waiters is kept unsent, so they never resume.
		for (ReadyTask* task : tasks.takeAll()) {
			if (task->signal.getFutureReferenceCount() == 0)
				delete task;
			else
				abandoned.push_back(task);
		}
	}

	bool isSimulated() const override { return false; }
	bool runsOnNetworkThread() const override { return t_runningNetwork == this; }

	void onMainThread(Promise<Void>&& signal, TaskPriority priority) override {
		if (stopped.load()) return;
		auto* task = new ReadyTask(std::move(signal));
		if (runsOnNetworkThread()) {
			// Work already handed over by other threads keeps its place ahead of this.
			tasks.drainThreadQueue();
			tasks.addReady(priority, task);
		} else {
			tasks.addReadyFromThread(priority, task);
		}
	}

	void runLoop() override {
		TraceEvent("Net2Running");
		t_runningNetwork = this;
		while (!stopped.load())
			runTurn();
	}

private:
	void runTurn() {
		if (!tasks.hasReady()) {
			double wait = tasks.hasTimers() ? tasks.earliestTimer() - monotonicSeconds()
			                                : std::numeric_limits<double>::infinity();
			if (wait > 0) tasks.sleep(wait);
		}
		currentTime.exchange(monotonicSeconds());
		tasks.releaseDueTimers(now());
		tasks.drainThreadQueue();

		tscBegin = timeStampCounter();
		tscEnd = tscBegin + tscYieldTime;
		yieldsThisTurn = 0;
		while (tasks.hasReady()) {
			TaskQueue::ReadyEntry entry = tasks.popReady();
			currentTaskPriority = entry.priority;
			runTask(entry.task);
			int64_t tscNow = timeStampCounter();
			if (shouldYieldAt(TaskPriority::Max, tscNow)) break;
			tscBegin = tscNow;
		}
	}

	// Whoever waits on the task resumes inside this send; an error escaping it is traced and
	// the loop goes on.
	static void runTask(ReadyTask* task) {
		try {
			task->signal.send(Void());
		} catch (const Error& e) {
			TraceEvent(SevError, "TaskError").error(e);
		} catch (...) {
			TraceEvent(SevError, "TaskError").error(unknown_error());
		}
		delete task;
	}

	// True when work of higher priority is ready, or the turn's budget is spent (or the counter
	// went backwards). DefaultYield stands for the running task's priority.
	bool shouldYieldAt(TaskPriority priority, int64_t tscNow) {
		if (priority == TaskPriority::DefaultYield) priority = currentTaskPriority;
		tasks.drainThreadQueue();
		if (tasks.hasReady() && tasks.topReadyKey() > TaskQueue::keyOf(priority, 0)) return true;
		if (tscBegin > tscNow) return true;
		if (tscEnd < tscNow) {
			++yieldsThisTurn;
			return true;
		}
		return false;
	}

	TaskQueue tasks;
	std::atomic<double> currentTime;
	std::atomic<bool> stopped{false};
	TaskPriority currentTaskPriority = TaskPriority::DefaultYield;
	int64_t tscBegin = 0;
	int64_t tscEnd = 0;
	int64_t yieldsThisTurn = 0;
	std::vector<ReadyTask*> abandoned;
};

} // namespace

INetwork* newNet2([[maybe_unused]] bool useThreadPool, [[maybe_unused]] bool useMetrics) {
	auto* network = new Net2();
	TraceEvent("Net2Starting");
	return network;
}
