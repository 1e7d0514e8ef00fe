// The event loop by example: ready tasks by priority and then in queue order, timers released
// together keeping their queue order, never-firing delays, yield, hand-over from other threads,
// errors escaping a task, and stop.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "flow/actor/Actor.h"
#include "flow/net/Network.h"
#include "flow/trace/TraceEventCapture.h"
#include "flow/actor/UnitTest.h"

namespace {

Future<Void> logWhenReady(Future<Void> f, std::string name, std::vector<std::string>* log) {
	co_await f;
	log->push_back(name);
	co_return Void();
}

Future<Void> allOf(std::vector<Future<Void>> futures) {
	for (const Future<Void>& f : futures)
		co_await f;
	co_return Void();
}

} // namespace

TEST_CASE("/flow/Network/readyOrder") {
	std::vector<std::string> log;
	std::vector<Future<Void>> waits;
	waits.push_back(logWhenReady(delay(0, TaskPriority(7000)), "A7000", &log));
	waits.push_back(logWhenReady(delay(-1, TaskPriority(7000)), "B7000", &log));
	waits.push_back(logWhenReady(delay(0, TaskPriority(8000)), "C8000", &log));
	co_await allOf(waits);
	ASSERT(log == std::vector<std::string>({"C8000", "A7000", "B7000"}));
	co_return Void();
}

TEST_CASE("/flow/Network/timersReleasedTogether") {
	std::vector<std::string> log;
	std::vector<Future<Void>> waits;
	waits.push_back(logWhenReady(delay(0.02), "later-due, queued first", &log));
	waits.push_back(logWhenReady(delay(0.01), "earlier-due, queued second", &log));
	// Hold the loop past both due times so that one turn releases them together.
	auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(30);
	while (std::chrono::steady_clock::now() < until) {
	}
	co_await allOf(waits);
	ASSERT(log == std::vector<std::string>({"later-due, queued first", "earlier-due, queued second"}));
	co_return Void();
}

TEST_CASE("/flow/Network/neverDelay") {
	Future<Void> never = delay(4e12);
	ASSERT(!never.isReady() && never.getPtr()->isNever());
	ASSERT_EQ(never.getPromiseReferenceCount(), 0);
	Future<Void> queued = delay(3.9e12);
	ASSERT(!queued.isReady() && !queued.getPtr()->isNever());
	ASSERT_EQ(queued.getPromiseReferenceCount(), 1);
	co_return Void();
}

TEST_CASE("/flow/Network/yield") {
	Future<Void> at8000 = delay(0, TaskPriority(8000));
	co_await at8000;
	ASSERT(g_network->getCurrentPriority() == TaskPriority(8000));
	// DefaultYield keeps the running task's priority, whether or not it gives way.
	Future<Void> same = yield();
	co_await same;
	ASSERT(g_network->getCurrentPriority() == TaskPriority(8000));

	// Ready work of a higher priority than asked for: give way, then resume at that priority.
	std::vector<std::string> log;
	Future<Void> higher = logWhenReady(delay(0, TaskPriority(6000)), "6000", &log);
	Future<Void> y = yield(TaskPriority(5000));
	ASSERT(!y.isReady());
	co_await y;
	log.push_back("yielded");
	ASSERT(log == std::vector<std::string>({"6000", "yielded"}));
	ASSERT(g_network->getCurrentPriority() == TaskPriority(5000));
	co_return Void();
}

TEST_CASE("/flow/Network/onMainThread") {
	// Each thread's hand-overs run on the network thread in the order that thread made them.
	constexpr int threads = 3;
	constexpr int perThread = 2000;
	std::vector<Promise<Void>> signals(threads * perThread);
	std::vector<Future<Void>> waits;
	std::vector<std::vector<std::string>> logs(threads);
	for (int t = 0; t < threads; ++t)
		for (int i = 0; i < perThread; ++i)
			waits.push_back(logWhenReady(signals[t * perThread + i].getFuture(), std::to_string(i), &logs[t]));

	bool offThread = true;
	std::vector<std::thread> senders;
	for (int t = 0; t < threads; ++t) {
		senders.emplace_back([&, t] {
			if (g_network->runsOnNetworkThread()) offThread = false;
			for (int i = 0; i < perThread; ++i)
				g_network->onMainThread(std::move(signals[t * perThread + i]), TaskPriority::DefaultOnMainThread);
		});
	}
	for (std::thread& s : senders)
		s.join();
	ASSERT(offThread && g_network->runsOnNetworkThread());
	co_await allOf(waits);
	for (const std::vector<std::string>& log : logs) {
		ASSERT_EQ(log.size(), size_t(perThread));
		for (int i = 0; i < perThread; ++i)
			ASSERT_EQ(log[i], std::to_string(i));
	}
	co_return Void();
}

namespace {

class ThrowsWhenFired final : public Callback<Void> {
public:
	void fire(const Void&) override {
		remove();
		throw io_error();
	}
};

} // namespace

TEST_CASE("/flow/Network/taskError") {
	TraceEventCapture capture;
	ThrowsWhenFired thrower;
	delay(0).addCallbackAndClear(&thrower);
	// Queued behind the failing task at the same priority: the loop goes on after it.
	Future<Void> after = delay(0);
	co_await after;
	auto events = capture.eventsOfType("TaskError");
	ASSERT_EQ(events.size(), 1u);
	ASSERT_EQ(TraceEventCapture::field(events[0], "Error"), "io_error");
	co_return Void();
}

TEST_CASE("/flow/Network/stop") {
	// A second loop, run to its end on a thread of its own; like every network it is never freed.
	static INetwork* network = newNet2();
	bool delaysFired = false;
	bool refusedAfterStop = false;
	std::thread loopThread([&] {
		std::vector<Future<Void>> delays;
		for (double seconds : {0.0, 0.001, 0.002})
			delays.push_back(network->delay(seconds, TaskPriority::DefaultDelay));
		// Not yet the network thread: the stop is handed over and done in the loop's first turn.
		network->stop();
		network->runLoop();
		for (const Future<Void>& d : delays)
			delaysFired = delaysFired || d.isReady();
		Promise<Void> late;
		Future<Void> lateFuture = late.getFuture();
		network->onMainThread(std::move(late), TaskPriority::DefaultOnMainThread);
		refusedAfterStop = late.isValid();
	});
	loopThread.join();
	ASSERT(!delaysFired);
	ASSERT(refusedAfterStop);
	co_return Void();
}
