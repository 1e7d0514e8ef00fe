// The three sources of the network thread's work: the ready heap (best first: higher priority,
// then earlier queued), the timer heap (by due time) and the queue of tasks handed over by other
// threads, which wakes a sleeping loop.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "flow/FastAlloc.h"
#include "flow/Future.h"
#include "flow/Network.h"
#include "flow/Void.h"

// Running a task sends Void to its signal: whoever waits on it resumes.
struct ReadyTask : FastAllocated<ReadyTask> {
	explicit ReadyTask(Promise<Void> signal) : signal(std::move(signal)) {}
	Promise<Void> signal;
};

class TaskQueue {
public:
	struct ReadyEntry {
		// (priority << 32) - sequence: higher priority first, then the order queued.
		int64_t key;
		TaskPriority priority;
		ReadyTask* task;
		bool operator<(const ReadyEntry& other) const { return key < other.key; }
	};

	explicit TaskQueue(size_t reservedReady);

	void addReady(TaskPriority priority, ReadyTask* task);
	void addTimer(double due, TaskPriority priority, ReadyTask* task);
	// Any thread.
	void addReadyFromThread(TaskPriority priority, ReadyTask* task);
	void drainThreadQueue();
	// Timers due by `now` join the ready heap with the key drawn when they were queued.
	void releaseDueTimers(double now);

	bool hasReady() const { return !ready.empty(); }
	int64_t topReadyKey() const { return ready.front().key; }
	ReadyEntry popReady();
	bool hasTimers() const { return !timers.empty(); }
	double earliestTimer() const { return timers.front().due; }

	// Blocks for up to `seconds` (forever when infinite) unless another thread hands work over.
	void sleep(double seconds);
	// Empties both heaps, returning their tasks unrun; the cross-thread queue is left alone.
	std::vector<ReadyTask*> takeAll();

	static int64_t keyOf(TaskPriority priority, int64_t sequence) {
		return int64_t(uint64_t(uint32_t(priority)) << 32) - sequence;
	}

private:
	struct TimerEntry {
		ReadyEntry entry;
		double due;
		// Orders the heap with the earliest due time at the front.
		bool operator<(const TimerEntry& other) const { return due > other.due; }
	};

	int64_t sequence = 0;
	std::vector<ReadyEntry> ready;
	std::vector<TimerEntry> timers;

	std::mutex threadMutex;
	std::condition_variable threadWork;
	std::vector<std::pair<TaskPriority, ReadyTask*>> fromThreads;
};
