// The network thread's task queues. The heaps are touched by the network thread only; other
// threads reach the loop through the lock-free hand-over queue alone.
#include "flow/net/TaskQueue.h"

#include <algorithm>

#include "flow/actor/Assert.h"

TaskQueue::TaskQueue(int reservedReady) {
	// A negative size converts to one beyond max_size(): std::length_error.
	ready.reserve(size_t(reservedReady));
}

void TaskQueue::addTimer(double due, TaskPriority priority, ReadyTask* task) {
	timers.push_back(TimerEntry{ReadyEntry{keyOf(priority, ++sequence), priority, task}, due});
	std::push_heap(timers.begin(), timers.end());
}

bool TaskQueue::addReadyFromThread(TaskPriority priority, ReadyTask* task) {
	return fromThreads.push(std::make_pair(priority, task));
}

void TaskQueue::moveThreadQueue() {
	while (Optional<std::pair<TaskPriority, ReadyTask*>> t = fromThreads.pop()) {
		ASSERT(t.get().second != nullptr);
		addReady(t.get().first, t.get().second);
	}
}

int TaskQueue::releaseDueTimers(double now) {
	int released = 0;
	while (!timers.empty() && timers.front().due <= now + 1e-7) {
		++released;
		std::pop_heap(timers.begin(), timers.end());
		ready.push_back(timers.back().entry);
		std::push_heap(ready.begin(), ready.end());
		timers.pop_back();
	}
	return released;
}

std::vector<ReadyTask*> TaskQueue::takeAll() {
	std::vector<ReadyTask*> tasks;
	for (const ReadyEntry& e : ready)
		tasks.push_back(e.task);
	for (const TimerEntry& t : timers)
		tasks.push_back(t.entry.task);
	std::vector<ReadyEntry>().swap(ready);
	std::vector<TimerEntry>().swap(timers);
	return tasks;
}
