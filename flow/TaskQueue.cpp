// The network thread's task queues. The heaps are touched by the network thread only; the
// hand-over queue is the one place other threads reach, under its lock.
#include "flow/TaskQueue.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "flow/Assert.h"

TaskQueue::TaskQueue(size_t reservedReady) {
	ready.reserve(reservedReady);
}

void TaskQueue::addReady(TaskPriority priority, ReadyTask* task) {
	ready.push_back(ReadyEntry{keyOf(priority, ++sequence), priority, task});
	std::push_heap(ready.begin(), ready.end());
}

void TaskQueue::addTimer(double due, TaskPriority priority, ReadyTask* task) {
	timers.push_back(TimerEntry{ReadyEntry{keyOf(priority, ++sequence), priority, task}, due});
	std::push_heap(timers.begin(), timers.end());
}

void TaskQueue::addReadyFromThread(TaskPriority priority, ReadyTask* task) {
	{
		std::lock_guard lock(threadMutex);
		fromThreads.emplace_back(priority, task);
	}
	threadWork.notify_one();
}

void TaskQueue::drainThreadQueue() {
	std::vector<std::pair<TaskPriority, ReadyTask*>> handed;
	{
		std::lock_guard lock(threadMutex);
		if (fromThreads.empty()) return;
		handed.swap(fromThreads);
	}
	for (auto& [priority, task] : handed) {
		ASSERT(task != nullptr);
		if (task) addReady(priority, task);
	}
}

void TaskQueue::releaseDueTimers(double now) {
	while (!timers.empty() && timers.front().due <= now + 1e-7) {
		std::pop_heap(timers.begin(), timers.end());
		ready.push_back(timers.back().entry);
		std::push_heap(ready.begin(), ready.end());
		timers.pop_back();
	}
}

TaskQueue::ReadyEntry TaskQueue::popReady() {
	std::pop_heap(ready.begin(), ready.end());
	ReadyEntry top = ready.back();
	ready.pop_back();
	return top;
}

void TaskQueue::sleep(double seconds) {
	std::unique_lock lock(threadMutex);
	auto handedOver = [this] { return !fromThreads.empty(); };
	if (std::isinf(seconds))
		threadWork.wait(lock, handedOver);
	else
		threadWork.wait_for(lock, std::chrono::duration<double>(seconds), handedOver);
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
