// The order in which queued tasks leave the heaps: by priority, then the order queued, timers
// keeping the key they drew when queued, and the release tolerance of due timers.
#include <algorithm>
#include <vector>

#include "flow/net/TaskQueue.h"
#include "flow/actor/UnitTest.h"

TEST_CASE("/flow/TaskQueue/order") {
	struct Case {
		std::vector<std::pair<int, double>> queued; // (priority, due)
		double now;
		std::vector<int> expected; // indices into queued, in release order
	};
	const Case cases[] = {
	    // Equal priorities keep the order queued; a higher one queued later goes first.
	    {{{7000, 0}, {7000, 0}, {8000, 0}}, 100, {2, 0, 1}},
	    // Timers released together run by their queueing order, not by due time.
	    {{{7000, 102}, {7000, 101}}, 103, {0, 1}},
	    // A timer due within 1e-7 s of now is released; one due 2e-7 s after is not.
	    {{{7000, 100 + 1e-7}, {7000, 100 + 2e-7}}, 100, {0}},
	    // A released timer competes with ready tasks by its key.
	    {{{7000, 50}, {7000, 0}, {9000, 0}}, 100, {2, 0, 1}},
	};
	for (const Case& c : cases) {
		TaskQueue q(16);
		std::vector<ReadyTask*> tasks;
		for (const auto& [priority, due] : c.queued) {
			tasks.push_back(new ReadyTask(Promise<Void>()));
			if (due > 0)
				q.addTimer(due, TaskPriority(priority), tasks.back());
			else
				q.addReady(TaskPriority(priority), tasks.back());
		}
		q.releaseDueTimers(c.now);
		std::vector<int> order;
		while (q.hasReady()) {
			ReadyTask* t = q.popReady().task;
			order.push_back(int(std::find(tasks.begin(), tasks.end(), t) - tasks.begin()));
		}
		ASSERT(order == c.expected);
		for (ReadyTask* t : tasks)
			delete t;
	}
	co_return Void();
}

TEST_CASE("/flow/TaskQueue/handOver") {
	TaskQueue q(0);
	ASSERT(q.canSleep());
	auto* first = new ReadyTask(Promise<Void>());
	auto* second = new ReadyTask(Promise<Void>());
	// The first hand-over finds the loop asleep and must wake it; the next does not.
	ASSERT(q.addReadyFromThread(TaskPriority(7500), first));
	ASSERT(!q.addReadyFromThread(TaskPriority(7500), second));
	ASSERT(!q.hasReady());
	q.drainThreadQueue();
	ASSERT(q.popReady().task == first);
	ASSERT(q.popReady().task == second);
	ASSERT(q.canSleep());
	delete first;
	delete second;
	co_return Void();
}
