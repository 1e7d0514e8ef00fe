// The three sources of the network thread's work: the ready heap (best first: higher priority,
// then earlier queued), the timer heap (by due time) and the lock-free queue of tasks handed
// over by other threads, which also tells the loop whether it may sleep.
#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "flow/memory/FastAlloc.h"
#include "flow/actor/Future.h"
#include "flow/net/Network.h"
#include "flow/platform/ThreadSafeQueue.h"
#include "flow/util/Void.h"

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

	// Throws std::length_error for a negative reservation.
	explicit TaskQueue(int reservedReady);

	// Inline: the loop queues, drains and takes once per task.
	void addReady(TaskPriority priority, ReadyTask* task) {
		ready.push_back(ReadyEntry{keyOf(priority, ++sequence), priority, task});
		std::push_heap(ready.begin(), ready.end());
	}
	void addTimer(double due, TaskPriority priority, ReadyTask* task);
	// Any thread. True when the loop had declared it may sleep: the caller must wake it.
	bool addReadyFromThread(TaskPriority priority, ReadyTask* task);
	void drainThreadQueue() {
		if (!fromThreads.looksEmpty()) moveThreadQueue();
	}
	// Timers due by `now` (within 1e-7 s) join the ready heap with the key drawn when queued.
	// Returns how many did.
	int releaseDueTimers(double now);
	// True when nothing was handed over; the next hand-over then reports that it must wake.
	bool canSleep() { return fromThreads.canSleep(); }

	bool hasReady() const { return !ready.empty(); }
	int64_t topReadyKey() const { return ready.front().key; }
	ReadyEntry popReady() {
		std::pop_heap(ready.begin(), ready.end());
		ReadyEntry top = ready.back();
		ready.pop_back();
		return top;
	}
	bool hasTimers() const { return !timers.empty(); }
	double earliestTimer() const { return timers.front().due; }

	// Empties both heaps and releases their storage, returning their tasks unrun; the
	// cross-thread queue is left alone.
	std::vector<ReadyTask*> takeAll();

	static int64_t keyOf(TaskPriority priority, int64_t sequence) {
		return int64_t(uint64_t(uint32_t(priority)) << 32) - sequence;
	}

private:
	void moveThreadQueue();

	struct TimerEntry {
		ReadyEntry entry;
		double due;
		// Orders the heap with the earliest due time at the front.
		bool operator<(const TimerEntry& other) const { return due > other.due; }
	};

	int64_t sequence = 0;
	std::vector<ReadyEntry> ready;
	ThreadSafeQueue<std::pair<TaskPriority, ReadyTask*>> fromThreads;
	std::vector<TimerEntry> timers;
};
