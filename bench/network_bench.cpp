// The event loop's hot paths against plain baselines, in one run: a delay(0) wake-up against an
// Asio post + run_one (goal: at most 1.5x the cost), and three producers handing items to one
// consumer through the cross-thread queue against a mutex + deque queue (goal: at least the
// baseline's throughput, i.e. at most 1x the time).
#include <benchmark/benchmark.h>

#include <boost/asio/io_service.hpp>

#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "RatioReporter.h"
#include "flow/actor/Actor.h"
#include "flow/net/Network.h"
#include "flow/platform/ThreadSafeQueue.h"

namespace {

constexpr int producers = 3;
constexpr int64_t itemsPerProducer = 100000;

Future<Void> wakeRepeatedly(benchmark::State* state) {
	for (auto _ : *state) {
		Future<Void> woken = delay(0);
		co_await woken;
	}
	g_network->stop();
	co_return Void();
}

void BM_Delay0WakeUp(benchmark::State& state) {
	// A loop runs once; each run of this benchmark gets a network of its own (never freed).
	g_network = newNet2();
	Future<Void> done = wakeRepeatedly(&state);
	g_network->runLoop();
}

void BM_AsioPostRunOne(benchmark::State& state) {
	boost::asio::io_service service;
	int64_t handled = 0;
	for (auto _ : state) {
		service.post([&handled] { ++handled; });
		service.run_one();
	}
	benchmark::DoNotOptimize(handled);
}

// Pushes from `producers` threads while the calling thread pops them all.
template <class Push, class Pop>
void handOff(Push push, Pop pop) {
	std::vector<std::thread> threads;
	for (int p = 0; p < producers; ++p)
		threads.emplace_back([&push] {
			for (int64_t i = 0; i < itemsPerProducer; ++i)
				push(i);
		});
	for (int64_t received = 0; received < producers * itemsPerProducer;)
		received += pop();
	for (std::thread& t : threads)
		t.join();
}

void BM_ThreadSafeQueueHandOff(benchmark::State& state) {
	ThreadSafeQueue<int64_t> queue;
	for (auto _ : state)
		handOff([&queue](int64_t v) { queue.push(v); }, [&queue] { return queue.pop().present() ? 1 : 0; });
	state.SetItemsProcessed(state.iterations() * producers * itemsPerProducer);
}

void BM_MutexDequeHandOff(benchmark::State& state) {
	std::mutex mutex;
	std::deque<int64_t> queue;
	for (auto _ : state)
		handOff(
		    [&](int64_t v) {
			    std::lock_guard lock(mutex);
			    queue.push_back(v);
		    },
		    [&] {
			    std::lock_guard lock(mutex);
			    if (queue.empty()) return 0;
			    queue.pop_front();
			    return 1;
		    });
	state.SetItemsProcessed(state.iterations() * producers * itemsPerProducer);
}

BENCHMARK(BM_AsioPostRunOne);
BENCHMARK(BM_Delay0WakeUp);
BENCHMARK(BM_MutexDequeHandOff)->UseRealTime();
BENCHMARK(BM_ThreadSafeQueueHandOff)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
	return runBenchmarks(
	    argc, argv,
	    {
	        {"delay(0) wake-up", "BM_Delay0WakeUp", "BM_AsioPostRunOne", 1.5},
	        {"3-producer hand-off", "BM_ThreadSafeQueueHandOff/real_time", "BM_MutexDequeHandOff/real_time", 1.0},
	    });
}
