// The real loop by example: the turn's budget and the yields it forces, mid-phase reactor polls,
// the globals table, and, on networks of their own, the end of a loop (stop callbacks, claimRun)
// and the naming of the time-series metrics.
#include <x86intrin.h>

#include <string>
#include <thread>
#include <vector>

#include "flow/actor/Actor.h"
#include "flow/metrics/ContinuousMetric.h"
#include "flow/knobs/FlowKnobs.h"
#include "flow/net/Net2.h"
#include "flow/knobs/ScopedFlowKnob.h"
#include "flow/actor/UnitTest.h"

namespace {

N2::Net2* net2() {
	return dynamic_cast<N2::Net2*>(g_network);
}

void spendBudget() {
	int64_t until = int64_t(__rdtsc()) + 2 * FLOW_KNOBS->TSC_YIELD_TIME;
	while (int64_t(__rdtsc()) < until) {
	}
}

Future<Void> logIndex(Future<Void> ready, int index, std::vector<int>* log) {
	co_await ready;
	log->push_back(index);
	co_return Void();
}

} // namespace

TEST_CASE("/flow/Net2/budgetYields") {
	N2::Net2* net = net2();
	ASSERT(net);
	Future<Void> start = delay(0);
	co_await start;
	ASSERT_EQ(net->getYieldsThisTurn(), 0);
	int64_t calls = net->metrics().countYieldCalls;
	int64_t callsTrue = net->metrics().countYieldCallsTrue;
	spendBudget();
	// Once one decision finds the budget spent, every later one in the turn gives way too.
	std::vector<Future<Void>> yields;
	for (int i = 1; i <= 3; ++i) {
		yields.push_back(yield());
		ASSERT(!yields.back().isReady());
		ASSERT_EQ(net->getYieldsThisTurn(), i);
	}
	ASSERT(net->shouldYield(TaskPriority::DefaultYield));
	ASSERT_EQ(net->getYieldsThisTurn(), 4);
	ASSERT_EQ(net->metrics().countYieldCalls, calls + 3);
	ASSERT_EQ(net->metrics().countYieldCallsTrue, callsTrue + 3);
	Future<Void> first = yields[0];
	co_await first;
	// A later turn starts again with its budget and no budget yields.
	ASSERT_EQ(net->getYieldsThisTurn(), 0);
	for (const Future<Void>& y : yields) {
		Future<Void> each = y;
		co_await each;
	}
	co_return Void();
}

TEST_CASE("/flow/Net2/reactorPolledEvery100Tasks") {
	ScopedFlowKnob<int64_t> budget(&FlowKnobs::TSC_YIELD_TIME, int64_t(1) << 50);
	// Resume as the first task of a fresh task phase: work queued now joins this phase.
	Future<Void> freshPhase = delay(0.001);
	co_await freshPhase;
	std::vector<int> log;
	int loggedAtPoll = -1;
	std::vector<Future<Void>> waits;
	for (int i = 0; i < 250; ++i)
		waits.push_back(logIndex(delay(0), i, &log));
	Future<Void> first = delay(0, TaskPriority(8000));
	co_await first;
	// Only a poll inside this phase can run it.
	net2()->getReactor().service().post([&] { loggedAtPoll = int(log.size()); });
	for (const Future<Void>& w : waits) {
		Future<Void> each = w;
		co_await each;
	}
	// This phase's first task, the poster and 98 of the others make the first 100.
	ASSERT_EQ(loggedAtPoll, 98);
	co_return Void();
}

TEST_CASE("/flow/Net2/globals") {
	ASSERT(g_network->getGlobal(GlobalEventService) == &net2()->getReactor().service());
	ASSERT(g_network->getGlobal(GlobalEventFD) != nullptr);
	ASSERT(g_network->getGlobal(NetworkGlobalCount) == nullptr);
	ASSERT(g_network->getGlobal(-1) == nullptr);
	void* saved = g_network->getGlobal(GlobalBitFlipper);
	int marker = 0;
	g_network->setGlobal(GlobalBitFlipper, &marker);
	ASSERT(g_network->getGlobal(GlobalBitFlipper) == &marker);
	g_network->setGlobal(GlobalBitFlipper, saved);
	bool refused = false;
	try {
		g_network->setGlobal(NetworkGlobalCount, &marker);
	} catch (...) {
		Error e = currentError();
		refused = e.code() == error_code_internal_error;
	}
	ASSERT(refused);
	co_return Void();
}

TEST_CASE("/flow/Net2/chaosCountersOnlyWithChaosFeatures") {
	// Networks are never freed, so each of the two stays a static.
	static INetwork* plain = newNet2();
	ASSERT(plain->getGlobal(GlobalChaosCounters) == nullptr);
	ScopedFlowKnob chaos(&FlowKnobs::ENABLE_CHAOS_FEATURES, true);
	static INetwork* chaotic = newNet2();
	auto* counters = static_cast<ChaosCounters*>(chaotic->getGlobal(GlobalChaosCounters));
	ASSERT(counters && counters->diskDelays == 0 && counters->bitFlips == 0);
	co_return Void();
}

TEST_CASE("/flow/Net2/stopCallbacks") {
	// A second loop, run to its end on a thread of its own; like every network it is never freed.
	static INetwork* network = newNet2();
	ASSERT(network->claimRun());
	ASSERT(!network->claimRun());
	std::vector<std::string> ran;
	// Added from two threads before the loop starts: appended in the loop's first turn, in the
	// order handed over, and run once the loop ends.
	std::thread([&] { network->addStopCallback([&] { ran.push_back("first"); }); }).join();
	std::thread([&] { network->addStopCallback([&] { ran.push_back("second"); }); }).join();
	std::thread([&] { network->stop(); }).join();
	std::thread loop([&] { network->runLoop(); });
	loop.join();
	ASSERT(ran == std::vector<std::string>({"first", "second"}));
	co_return Void();
}

TEST_CASE("/flow/Net2/sleepsUntilTimer") {
	N2::Net2* net = net2();
	int64_t events = net->metrics().countASIOEvents;
	int64_t loops = net->metrics().countRunLoop;
	// Nothing else is ready: the loop sleeps in the reactor until the timer is due.
	Future<Void> timer = delay(0.2);
	co_await timer;
	ASSERT(net->metrics().awake);
	ASSERT(net->metrics().countASIOEvents > events);
	// One turn to sleep, one to release the timer, not a busy spin.
	ASSERT(net->metrics().countRunLoop - loops < 20);
	co_return Void();
}

TEST_CASE("/flow/Net2/startMetrics") {
	TDMetricCollection collection;
	TDMetricCollection::install(&collection);
	{
		// Like every network it is never freed; its loop runs one turn on a thread of its own.
		static INetwork* network = newNet2();
		auto* net = static_cast<N2::Net2*>(network);
		ASSERT(collection.metricMap.empty());
		network->startMetrics();
		// Every published counter and gauge, "Net2.Awake" and the slow-task event metric.
		ASSERT_EQ(collection.metricMap.size(), 23u);
		auto metric = [&](const char* type, const char* name) -> const BaseMetric* {
			auto found = collection.metricMap.find(
			    MetricNameRef(StringRef(std::string_view(type)), StringRef(std::string_view(name)), StringRef()));
			return found == collection.metricMap.end() ? nullptr : found->second.getPtr();
		};
		ASSERT(metric("Event", "Net2.SlowTask") == net->runLoopMetrics().slowTaskMetric.getPtr());
		ASSERT(metric("Double", "Net2.CountReactTime") == &net->metrics().countReactTime.series());
		const BaseMetric* runLoop = metric("Int64", "Net2.CountRunLoop");
		ASSERT(runLoop == &net->metrics().countRunLoop.series());

		ASSERT(network->claimRun());
		std::thread([&] { network->stop(); }).join();
		std::thread loop([&] { network->runLoop(); });
		loop.join();
		// The loop counts into the published metric.
		int64_t turns = static_cast<const ContinuousMetric<int64_t>*>(runLoop)->getValue();
		ASSERT(turns >= 1 && turns == net->metrics().countRunLoop);
	}
	TDMetricCollection::install(nullptr);
	co_return Void();
}
