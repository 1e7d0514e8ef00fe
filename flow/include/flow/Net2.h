// N2::Net2, the process's event loop. The thread that calls runLoop becomes the network thread
// and runs, turn after turn: the run-cycle function, a sleep in the reactor when nothing is
// ready, a reactor poll, due timers and work handed over by other threads, then ready tasks by
// priority until the heap is empty or the turn's budget of time-stamp-counter ticks is spent.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "flow/AsioReactor.h"
#include "flow/Network.h"
#include "flow/NetworkMetrics.h"
#include "flow/RunLoopMetrics.h"
#include "flow/TaskQueue.h"

namespace N2 {

class Net2 final : public INetwork {
public:
	Net2(bool useThreadPool, bool useMetrics);

	double now() const override { return currentTime.load(); }
	double timer() const override;
	double monotonicTimer() const override;

	Future<Void> delay(double seconds, TaskPriority priority) override;
	Future<Void> yield(TaskPriority priority) override;
	bool shouldYield(TaskPriority priority) override;
	TaskPriority getCurrentPriority() const override { return currentTaskPriority; }
	void setCurrentPriority(TaskPriority priority) override;

	void stop() override;
	void addStopCallback(std::function<void()> callback) override;
	bool isSimulated() const override { return false; }
	bool runsOnNetworkThread() const override;
	void onMainThread(Promise<Void>&& signal, TaskPriority priority) override;
	void runLoop() override;
	bool claimRun() override { return !started.exchange(true); }

	// The common yield test: higher-priority work ready, the counter gone backwards, or the
	// turn's budget spent. DefaultYield stands for the running task's priority.
	bool shouldYieldAt(TaskPriority priority, int64_t tscNow);

	ASIOReactor& getReactor() { return reactor; }
	const NetworkMetrics& metrics() const { return counters; }
	RunLoopMetrics& runLoopMetrics() { return loopMetrics; }
	// Budget yields taken in the current turn's task phase.
	int64_t getYieldsThisTurn() const { return yieldsThisTurn; }

private:
	// Runs `f` on this network's thread, at DefaultOnMainThread, from any thread.
	void handOver(std::function<void()> f);
	void runTurn(void (*runCycle)(), double& turnEnd);
	void runTask(ReadyTask* task);
	void reportSlowTask(int64_t begin, int64_t end, double duration, TaskPriority priority);
	void setPriorityMetric(TaskPriority priority);

	RunLoopMetrics loopMetrics;
	NetworkMetrics counters;
	bool useThreadPool;
	ASIOReactor reactor;
	std::vector<std::string> blobCredentialFiles;

	int64_t tscBegin = 0;
	int64_t tscEnd = 0;
	double taskBegin = 0;
	TaskPriority currentTaskPriority = TaskPriority::DefaultYield;

	std::atomic<double> currentTime{ 0 };
	std::atomic<bool> stopped{ false };
	std::atomic<bool> started{ false };
	int64_t yieldsThisTurn = 0;
	TaskQueue taskQueue;
	// Tasks dropped by stop while someone still waits on them: kept unsent, never resumed.
	std::vector<ReadyTask*> abandoned;
	std::vector<std::function<void()>> stopCallbacks;
};

} // namespace N2
