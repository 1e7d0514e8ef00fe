// The event loop as actors see it: INetwork and the process's g_network, task priorities, and
// the delay/yield/now helpers. newNet2 makes the real loop: ready tasks by priority, timers and
// work handed over from other threads, all run on the one network thread.
#pragma once

#include <cstdint>

#include "flow/Future.h"
#include "flow/Void.h"

// Higher runs first. DefaultYield given to yield or shouldYield stands for the running task's
// own priority. The loop records Zero while it sleeps and the top three for its own phases.
enum class TaskPriority : int32_t {
	Max = 1000000,
	RunLoop = 30000,
	ASIOReactor = 20001,
	RunCycleFunction = 20000,
	DefaultOnMainThread = 7500,
	DefaultDelay = 7010,
	DefaultYield = 7000,
	UnknownEndpoint = 4000,
	Min = 1000,
	Zero = 0,
};

class INetwork {
public:
	// The loop's time in seconds, read once per turn of the loop; any thread may read it.
	virtual double now() const = 0;
	// Wall-clock seconds, read at the call.
	virtual double timer() const = 0;
	// Monotonic seconds, read at the call, offset to read like wall-clock seconds.
	virtual double monotonicTimer() const = 0;

	// Ready on a later turn once `seconds` have passed since now(); 4e12 s or more never.
	virtual Future<Void> delay(double seconds, TaskPriority priority) = 0;
	// Ready at once unless higher-priority work waits or the turn's budget is spent.
	virtual Future<Void> yield(TaskPriority priority) = 0;
	virtual bool shouldYield(TaskPriority priority) = 0;
	virtual TaskPriority getCurrentPriority() const = 0;
	virtual void setCurrentPriority(TaskPriority priority) = 0;

	// Any thread: ends the loop after the turn in progress. Pending tasks and timers are
	// dropped unrun and unfailed: their waiters never resume.
	virtual void stop() = 0;
	virtual bool isSimulated() const = 0;
	// Any thread: whether the caller is the thread running this loop.
	virtual bool runsOnNetworkThread() const = 0;
	// Any thread: sends Void to `signal` on the network thread as a task of `priority`. After
	// stop() the promise is not taken: the caller keeps it and its dropping breaks it.
	virtual void onMainThread(Promise<Void>&& signal, TaskPriority priority) = 0;
	// Runs the loop on the calling thread, which becomes the network thread, until stop().
	virtual void runLoop() = 0;

protected:
	~INetwork() = default;
};

// The process's event loop; null until one is made.
extern INetwork* g_network;

// Makes the process's network object; the caller stores it in g_network.
INetwork* newNet2(bool useThreadPool = false, bool useMetrics = false);

inline double now() {
	return g_network->now();
}
inline Future<Void> delay(double seconds, TaskPriority priority = TaskPriority::DefaultDelay) {
	return g_network->delay(seconds, priority);
}
inline Future<Void> yield(TaskPriority priority = TaskPriority::DefaultYield) {
	return g_network->yield(priority);
}
