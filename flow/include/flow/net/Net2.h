// N2::Net2, the process's event loop. The thread that calls runLoop becomes the network thread
// and runs, turn after turn: the run-cycle function, a sleep in the reactor when nothing is
// ready, a reactor poll, due timers and work handed over by other threads, then ready tasks by
// priority until the heap is empty or the turn's budget of time-stamp-counter ticks is spent.
// It is also the process's INetworkConnections: its sockets and resolvers run on its reactor.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "flow/net/AsioReactor.h"
#include "flow/net/ChaosCounters.h"
#include "flow/net/INetworkConnections.h"
#include "flow/net/Network.h"
#include "flow/metrics/NetworkMetrics.h"
#include "flow/metrics/RunLoopMetrics.h"
#include "flow/net/TaskQueue.h"

namespace N2 {

class TLSState;

class Net2 final : public INetwork, public INetworkConnections {
public:
	Net2(const TLSConfig& tlsConfig, bool useThreadPool, bool useMetrics);
	~Net2();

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

	// TLS set-up (Net2Connections.cpp): what a TLS address's connect and listen use.
	void initTLS(ETLSInitState target) override;
	TLSConfig& getTLSConfig() override;

	// "ProcessTimeOffset" (both clocks and their difference) every TIME_OFFSET_LOGGING_INTERVAL,
	// the first at once, so that steps of the wall clock show in the trace. Never ready.
	static Future<Void> logTimeOffset();

	// Sockets and resolution (Net2Connections.cpp); an address with the TLS flag goes to TLS.
	using INetworkConnections::connect;
	Future<Reference<IConnection>> connect(NetworkAddress toAddress) override;
	Future<Reference<IConnection>> connectExternal(NetworkAddress toAddress) override;
	Future<Reference<IUDPSocket>> createUDPSocket(NetworkAddress toAddress) override;
	Future<Reference<IUDPSocket>> createUDPSocket(bool isV6) override;
	Reference<IListener> listen(NetworkAddress localAddress) override;
	Future<std::vector<NetworkAddress>> resolveTCPEndpointUncached(const std::string& host,
	                                                               const std::string& service) override;
	std::vector<NetworkAddress> resolveTCPEndpointBlockingUncached(const std::string& host,
	                                                               const std::string& service) override;

	// Whether the address's IP is one of this host's own (port and flags play no part): the
	// local address the kernel picks for a route to it is the address itself. Answers are kept.
	bool hostOwnsAddress(const NetworkAddress& address) override;
	void getDiskBytes(const std::string& directory, int64_t& free, int64_t& total) override;
	// Names the "Net2." counters and the slow-task metric; the values counted so far carry over.
	void startMetrics() override;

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
	ChaosCounters chaosCounters;

	int64_t tscBegin = 0;
	int64_t tscEnd = 0;
	double taskBegin = 0;
	TaskPriority currentTaskPriority = TaskPriority::DefaultYield;

	std::atomic<double> currentTime{0};
	std::atomic<bool> stopped{false};
	std::atomic<bool> started{false};
	int64_t yieldsThisTurn = 0;
	TaskQueue taskQueue;
	// Tasks dropped by stop while someone still waits on them: kept unsent, never resumed.
	std::vector<ReadyTask*> abandoned;
	std::vector<std::function<void()>> stopCallbacks;
	std::map<IPAddress, bool> addressOnHostCache;
	Reference<TLSState> tls;
	// "ProcessTimeOffset" once a minute while the loop runs.
	Future<Void> timeOffsetLogger;
};

} // namespace N2
