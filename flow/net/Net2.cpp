// The network loop. Everything here runs on the network thread except the clocks, stop,
// addStopCallback and onMainThread, which other threads reach only through the lock-free
// hand-over queue and the reactor's wake-up.
#include "flow/net/Net2.h"

#include <x86intrin.h>

#include <exception>

#include "flow/actor/Actor.h"
#include "flow/actor/Assert.h"
#include "flow/actor/DeterministicRandom.h"
#include "flow/knobs/FlowKnobs.h"
#include "flow/platform/Platform.h"
#include "flow/profile/Profiler.h"
#include "flow/profile/RunLoopProfiler.h"
#include "flow/metrics/TDMetric.h"
#include "flow/tls/TLSState.h"
#include "flow/trace/Trace.h"

namespace N2 {

namespace {

// Delays this long or longer never fire.
constexpr double neverDelay = 4e12;

int64_t timeStampCounter() {
	return int64_t(__rdtsc());
}

// The network whose loop runs on this thread.
thread_local const INetwork* t_runningNetwork = nullptr;

// Runs `f` once `signal` is sent; a signal broken because the loop stopped first runs nothing.
Uncancellable runWhenSignalled(Future<Void> signal, std::function<void()> f) {
	try {
		co_await signal;
	} catch (...) {
		co_return;
	}
	f();
}

// A turn's start or end this far from the previous one is sampled as a slow loop.
void sampleSlowLoop(const char* type, double gap) {
	if (gap > FLOW_KNOBS->SLOW_LOOP_CUTOFF &&
	    gap * FLOW_KNOBS->SLOW_LOOP_SAMPLING_RATE > nondeterministicRandom()->uniform01())
		TraceEvent(type).detail("Elapsed", gap);
}

} // namespace

Future<Void> Net2::logTimeOffset() {
	for (;;) {
		double processTime = platformTimerMonotonic();
		double systemTime = platformTimer();
		TraceEvent("ProcessTimeOffset")
		    .detailf("ProcessTime", "%lf", processTime)
		    .detailf("SystemTime", "%lf", systemTime)
		    .detailf("OffsetFromSystemTime", "%lf", processTime - systemTime);
		co_await ::delay(FLOW_KNOBS->TIME_OFFSET_LOGGING_INTERVAL);
	}
}

Net2::Net2(const TLSConfig& tlsConfig, bool useThreadPool, bool useMetrics)
    : useThreadPool(useThreadPool),
      reactor(counters.countASIOEvents),
      taskQueue(FLOW_KNOBS->READY_QUEUE_RESERVED_SIZE),
      tls(makeReference<TLSState>(reactor.service(), counters, tlsConfig)) {
	TraceEvent("Net2Starting");
	if (useMetrics) {
		// A network lives for the rest of the process, and so does its collection.
		static TDMetricCollection processMetrics;
		TDMetricCollection::install(&processMetrics);
		setGlobal(GlobalMetricCollection, &processMetrics);
	}
	if (FLOW_KNOBS->ENABLE_CHAOS_FEATURES) setGlobal(GlobalChaosCounters, &chaosCounters);
	setGlobal(GlobalEventService, &reactor.service());
	setGlobal(GlobalBlobCredentialFiles, &blobCredentialFiles);
	// The global holds the only reference; whoever takes the descriptor takes that over.
	auto* eventFD = new ASIOReactor::EventFD(&reactor);
	setGlobal(GlobalEventFD, static_cast<IEventFD*>(eventFD));
	currentTime.exchange(platformTimerMonotonic());
	// The first network is the process's; another one (a test's own loop) serves only itself.
	if (!g_networkConnections) g_networkConnections = this;
	if (!publishedRunLoopMetrics()) publishRunLoopMetrics(&loopMetrics);
}

Net2::~Net2() {
	if (g_networkConnections == this) g_networkConnections = nullptr;
	if (publishedRunLoopMetrics() == &loopMetrics) publishRunLoopMetrics(nullptr);
}

void Net2::startMetrics() {
	counters.startMetrics();
	loopMetrics.startMetrics();
}

double Net2::timer() const {
	return platformTimer();
}

double Net2::monotonicTimer() const {
	return platformTimerMonotonic();
}

Future<Void> Net2::delay(double seconds, TaskPriority priority) {
	if (seconds >= neverDelay) return Never();
	auto* task = new ReadyTask(Promise<Void>());
	Future<Void> ready = task->signal.getFuture();
	// Not positive, or NaN: the next task phase, so that no timer is held up by it.
	if (seconds > 0)
		taskQueue.addTimer(now() + seconds, priority, task);
	else
		taskQueue.addReady(priority, task);
	return ready;
}

Future<Void> Net2::yield(TaskPriority priority) {
	++counters.countYieldCalls;
	if (priority == TaskPriority::DefaultYield) priority = currentTaskPriority;
	if (yieldsThisTurn) {
		++yieldsThisTurn;
	} else if (!shouldYieldAt(priority, timeStampCounter())) {
		g_network->setCurrentPriority(priority);
		return Void();
	}
	++counters.countYieldCallsTrue;
	auto* task = new ReadyTask(Promise<Void>());
	Future<Void> ready = task->signal.getFuture();
	taskQueue.addReady(priority, task);
	return ready;
}

bool Net2::shouldYield(TaskPriority priority) {
	if (yieldsThisTurn) {
		++yieldsThisTurn;
		return true;
	}
	return shouldYieldAt(priority, timeStampCounter());
}

bool Net2::shouldYieldAt(TaskPriority priority, int64_t tscNow) {
	if (priority == TaskPriority::DefaultYield) priority = currentTaskPriority;
	taskQueue.drainThreadQueue();
	if (taskQueue.hasReady() && taskQueue.topReadyKey() > TaskQueue::keyOf(priority, 0)) return true;
	if (tscBegin > tscNow) return true;
	if (tscEnd < tscNow) {
		++yieldsThisTurn;
		return true;
	}
	return false;
}

void Net2::setCurrentPriority(TaskPriority priority) {
	currentTaskPriority = priority;
	setPriorityMetric(priority);
}

void Net2::setPriorityMetric(TaskPriority priority) {
	counters.priorityMetric = int64_t(priority);
}

void Net2::stop() {
	if (!runsOnNetworkThread()) {
		handOver([this] { stop(); });
		return;
	}
	stopped.exchange(true);
	// A task nobody waits for can go; one with waiters is kept unsent, so they never resume.
	for (ReadyTask* task : taskQueue.takeAll()) {
		if (task->signal.getFutureReferenceCount() == 0)
			delete task;
		else
			abandoned.push_back(task);
	}
}

void Net2::addStopCallback(std::function<void()> callback) {
	if (runsOnNetworkThread())
		stopCallbacks.push_back(std::move(callback));
	else
		handOver([this, callback] { stopCallbacks.push_back(callback); });
}

void Net2::handOver(std::function<void()> f) {
	Promise<Void> signal;
	runWhenSignalled(signal.getFuture(), std::move(f));
	onMainThread(std::move(signal), TaskPriority::DefaultOnMainThread);
}

bool Net2::runsOnNetworkThread() const {
	return t_runningNetwork == this;
}

void Net2::onMainThread(Promise<Void>&& signal, TaskPriority priority) {
	if (stopped.load()) return;
	auto* task = new ReadyTask(std::move(signal));
	if (runsOnNetworkThread()) {
		// Work already handed over by other threads keeps its place ahead of this.
		taskQueue.drainThreadQueue();
		taskQueue.addReady(priority, task);
	} else if (taskQueue.addReadyFromThread(priority, task)) {
		reactor.wake();
	}
}

void Net2::runLoop() {
	TraceEvent("Net2Running");
	t_runningNetwork = this;
	auto runCycle = reinterpret_cast<void (*)()>(getGlobal(GlobalRunCycleFunction));
	started.exchange(true);
	startProfilingIfRequested(this);
	timeOffsetLogger = logTimeOffset();
	double turnEnd = platformTimerMonotonic();
	while (!stopped.load())
		runTurn(runCycle, turnEnd);
	for (std::function<void()>& callback : stopCallbacks)
		callback();
}

void Net2::runTurn(void (*runCycle)(), double& turnEnd) {
	++counters.countRunLoop;
	if (runCycle) {
		tscBegin = timeStampCounter();
		taskBegin = turnEnd;
		loopMetrics.recordPriority(TaskPriority::RunCycleFunction, turnEnd);
		runCycle();
		double t = platformTimerMonotonic();
		loopMetrics.recordPriority(TaskPriority::RunLoop, t);
		if (t != taskBegin) counters.countLaunchTime += t - taskBegin;
		reportSlowTask(tscBegin, timeStampCounter(), t - taskBegin, TaskPriority::RunCycleFunction);
	}

	if (taskQueue.hasReady()) {
		++counters.countWontSleep;
	} else if (!taskQueue.canSleep()) {
		++counters.countCantSleep;
	} else {
		double t = platformTimerMonotonic();
		if (taskQueue.hasTimers() && taskQueue.earliestTimer() - t > 0) {
			++runLoopSleeps;
			loopMetrics.recordPriority(TaskPriority::Zero, t);
			counters.awake = false;
			setPriorityMetric(TaskPriority::Zero);
			reactor.sleep(taskQueue.earliestTimer() - t);
			counters.awake = true;
		}
	}

	tscBegin = timeStampCounter();
	taskBegin = platformTimerMonotonic();
	loopMetrics.recordPriority(TaskPriority::ASIOReactor, taskBegin);
	reactor.react();
	double reactEnd = platformTimerMonotonic();
	currentTime.exchange(reactEnd);
	loopMetrics.recordPriority(TaskPriority::RunLoop, reactEnd);
	if (reactEnd != taskBegin) counters.countReactTime += reactEnd - taskBegin;
	reportSlowTask(tscBegin, timeStampCounter(), reactEnd - taskBegin, TaskPriority::ASIOReactor);
	sampleSlowLoop("SomewhatSlowRunLoopTop", reactEnd - turnEnd);

	counters.countTimers += taskQueue.releaseDueTimers(reactEnd);
	taskQueue.drainThreadQueue();

	tscBegin = timeStampCounter();
	tscEnd = tscBegin + FLOW_KNOBS->TSC_YIELD_TIME;
	taskBegin = platformTimerMonotonic();
	yieldsThisTurn = 0;

	TaskPriority lowestPriority = TaskPriority::Max;
	uint32_t tasksSincePoll = 0;
	while (taskQueue.hasReady()) {
		++counters.countTasks;
		TaskQueue::ReadyEntry entry = taskQueue.popReady();
		currentTaskPriority = entry.priority;
		setPriorityMetric(entry.priority);
		runTask(entry.task);

		if (currentTaskPriority < lowestPriority) {
			loopMetrics.recordPriority(currentTaskPriority, taskBegin);
			lowestPriority = currentTaskPriority;
		}
		if (++tasksSincePoll >= uint32_t(FLOW_KNOBS->TASKS_PER_REACTOR_CHECK)) {
			if (runCycle) runCycle();
			reactor.react();
			tasksSincePoll = 0;
		}

		int64_t tscNow = timeStampCounter();
		double taskEnd = platformTimerMonotonic();
		if (shouldYieldAt(TaskPriority::Max, tscNow)) {
			reportSlowTask(tscBegin, tscNow, taskEnd - taskBegin, currentTaskPriority);
			taskBegin = taskEnd;
			++counters.countYields;
			break;
		}
		taskBegin = taskEnd;
		tscBegin = tscNow;
	}
	loopMetrics.recordPriority(TaskPriority::RunLoop, taskBegin);
	if (FLOW_KNOBS->RUN_LOOP_PROFILING_INTERVAL > 0) counters.countRunLoopProfilingSignals += traceRunLoopSamples();

	double end = platformTimerMonotonic();
	sampleSlowLoop("SomewhatSlowRunLoopBottom", end - reactEnd);
	turnEnd = end;
}

// Whoever waits on the task resumes inside this send; an error escaping it is traced and the
// loop goes on.
void Net2::runTask(ReadyTask* task) {
	try {
		task->signal.send(Void());
	} catch (const Error& e) {
		TraceEvent(SevError, "TaskError").error(e);
	} catch (...) {
		TraceEvent(SevError, "TaskError").error(unknown_error());
	}
	delete task;
}

void Net2::reportSlowTask(int64_t begin, int64_t end, double duration, TaskPriority priority) {
	loopMetrics.reportSlowTask(begin, end, duration, priority, yieldsThisTurn);
}

} // namespace N2

INetwork* newNet2(bool useThreadPool, bool useMetrics) {
	return newNet2(TLSConfig(), useThreadPool, useMetrics);
}

INetwork* newNet2(const TLSConfig& tlsConfig, bool useThreadPool, bool useMetrics) {
	try {
		return new N2::Net2(tlsConfig, useThreadPool, useMetrics);
	} catch (const Error&) {
		throw;
	} catch (const std::exception& e) {
		TraceEvent("Net2InitError").detail("Message", e.what());
		throw unknown_error();
	}
}
