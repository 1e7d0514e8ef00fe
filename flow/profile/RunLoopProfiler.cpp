// The stall watchdog, its SIGPROF sampler and the harvest of its double buffer.
#include "flow/profile/RunLoopProfiler.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <mutex>

#include <execinfo.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "flow/platform/Backtrace.h"
#include "flow/knobs/FlowKnobs.h"
#include "flow/platform/Platform.h"
#include "flow/platform/Threads.h"
#include "flow/trace/Trace.h"

std::atomic<int64_t> runLoopIterations{0};
std::atomic<int64_t> runLoopSleeps{0};

namespace {

constexpr uint64_t bufferSlots = 10000;
constexpr uint64_t minimumFreeSlots = 50;

int64_t profiledThreadId = -1;
thread_local bool isProfiledThread = false;
// Lock-free atomics: the signal handler shares them with the harvesting loop on the same thread.
std::atomic<bool> profilingEnabled{true};
void** activeBuffer = nullptr;
void** spareBuffer = nullptr;
std::atomic<uint64_t> usedSlots{0};
std::atomic<bool> overflowed{false};
std::atomic<uint32_t> signalsReceived{0};
std::atomic<uint64_t> samplesDeferred{0}, samplesOverflowed{0}, samplesCaptured{0};
std::atomic<double> sampleTime{0};
struct sigaction previousAction;
bool hasPreviousAction = false;
sigset_t profilerSignals;

std::mutex profilerMutex;
ThreadHandle watchdog;
bool watchdogStarted = false;
std::atomic<bool> watchdogExit{false};

int64_t kernelThreadId() {
	return int64_t(syscall(SYS_gettid));
}

// Passes the signal on to the handler installed before ours, in the form it was installed with:
// the sampling profiler's handler reads the siginfo it was given.
void chainPreviousHandler(int sig, siginfo_t* info, void* context) {
	if (!hasPreviousAction) return;
	if (previousAction.sa_flags & SA_SIGINFO) {
		if (previousAction.sa_sigaction) previousAction.sa_sigaction(sig, info, context);
	} else if (previousAction.sa_handler != SIG_DFL && previousAction.sa_handler != SIG_IGN &&
	           previousAction.sa_handler) {
		previousAction.sa_handler(sig);
	}
}

void runLoopProfileSignalHandler(int sig, siginfo_t* info, void* context) {
	chainPreviousHandler(sig, info, context);
	if (kernelThreadId() != profiledThreadId) return;
	if (!profilingEnabled) {
		++samplesDeferred;
		return;
	}
	++signalsReceived;
	if (!activeBuffer || bufferSlots - usedSlots < minimumFreeSlots) {
		++samplesOverflowed;
		overflowed = true;
		return;
	}
	++samplesCaptured;
	double time = sampleTime.load();
	uint64_t start = usedSlots;
	memcpy(&activeBuffer[start], &time, sizeof(time));
	int frames = backtrace(&activeBuffer[start + 2], int(bufferSlots - start - 2));
	activeBuffer[start + 1] = reinterpret_cast<void*>(uintptr_t(frames));
	usedSlots = start + 2 + uint64_t(frames);
}

// Backs off from `interval` by `factor` up to `maximum`.
double backedOff(double interval, double factor, double maximum) {
	return std::min(interval * factor, maximum);
}

void* runLoopProfilerThread(void* argument) {
	pthread_t* heapHandle = static_cast<pthread_t*>(argument);
	pthread_t target = *heapHandle;
	delete heapHandle;
	int64_t lastIterations = runLoopIterations, lastSleeps = runLoopSleeps;
	const double minSlowInterval =
	    std::max(FLOW_KNOBS->RUN_LOOP_PROFILING_INTERVAL, FLOW_KNOBS->SLOWTASK_PROFILING_LOG_INTERVAL);
	const double minSaturationInterval =
	    std::max(FLOW_KNOBS->RUN_LOOP_PROFILING_INTERVAL, FLOW_KNOBS->SATURATION_PROFILING_LOG_INTERVAL);
	double slowInterval = minSlowInterval, saturationInterval = minSaturationInterval;
	double slowTaskStart = 0, lastSlowSignal = 0, lastBlockedReport = 0, lastSaturationSignal = 0;
	auto signalTarget = [&](double t) {
		sampleTime = t;
		pthread_kill(target, SIGPROF);
	};
	while (!watchdogExit) {
		threadSleep(FLOW_KNOBS->RUN_LOOP_PROFILING_INTERVAL);
		int64_t iterations = runLoopIterations, sleeps = runLoopSleeps;
		bool slow = iterations == lastIterations;
		bool saturated = sleeps == lastSleeps;
		double t = platformTimer();
		if (slow) {
			bool signalNow = lastSlowSignal == 0;
			if (signalNow) {
				slowTaskStart = t;
			} else {
				if (t - std::max(lastBlockedReport, slowTaskStart) > FLOW_KNOBS->SLOWTASK_BLOCKED_INTERVAL) {
					TraceEvent(SevWarnAlways, "RunLoopBlocked").detail("Duration", t - slowTaskStart);
					lastBlockedReport = t;
				}
				signalNow = t - lastSlowSignal >= slowInterval;
			}
			if (signalNow) {
				if (lastSlowSignal > 0)
					slowInterval = backedOff(slowInterval, FLOW_KNOBS->SLOWTASK_PROFILING_LOG_BACKOFF,
					                         FLOW_KNOBS->SLOWTASK_PROFILING_MAX_LOG_INTERVAL);
				signalTarget(t);
				lastSlowSignal = t;
			}
		} else {
			slowTaskStart = 0;
			lastSlowSignal = 0;
			slowInterval = minSlowInterval;
			lastIterations = iterations;
		}
		if (saturated) {
			t = platformTimer();
			if (lastSaturationSignal == 0 || t - lastSaturationSignal >= saturationInterval) {
				if (lastSaturationSignal > 0)
					saturationInterval = backedOff(saturationInterval, FLOW_KNOBS->SATURATION_PROFILING_LOG_BACKOFF,
					                               FLOW_KNOBS->SATURATION_PROFILING_MAX_LOG_INTERVAL);
				lastSaturationSignal = t;
				if (!slow) signalTarget(t);
			}
		} else {
			lastSaturationSignal = 0;
			saturationInterval = minSaturationInterval;
			lastSleeps = sleeps;
		}
	}
	return nullptr;
}

} // namespace

void startRunLoopProfiler() {
	if (profiledThreadId != -1 || FLOW_KNOBS->RUN_LOOP_PROFILING_INTERVAL <= 0) return;
	hasPreviousAction = false;
	TraceEvent("StartingRunLoopProfilingThread").detail("Interval", FLOW_KNOBS->RUN_LOOP_PROFILING_INTERVAL);
	isProfiledThread = true;
	profiledThreadId = kernelThreadId();
	if (profiledThreadId < 0) {
		TraceEvent(SevWarnAlways, "RunLoopProfilingSetupFailed")
		    .detail("Reason", "Error getting thread ID")
		    .detailUnixError();
		return;
	}
	activeBuffer = new void*[bufferSlots];
	spareBuffer = new void*[bufferSlots];
	// Loads the unwinder now, so the handler never has to.
	captureBacktrace(spareBuffer, int(bufferSlots));
	sigemptyset(&profilerSignals);
	sigaddset(&profilerSignals, SIGPROF);

	struct sigaction action;
	memset(&action, 0, sizeof(action));
	action.sa_sigaction = runLoopProfileSignalHandler;
	action.sa_flags = SA_SIGINFO;
	sigfillset(&action.sa_mask);
	if (sigaction(SIGPROF, &action, &previousAction) != 0) {
		TraceEvent(SevWarnAlways, "RunLoopProfilingSetupFailed")
		    .detail("Reason", "Error configuring signal handler")
		    .detailUnixError();
		return;
	}
	hasPreviousAction = true;
	std::lock_guard lock(profilerMutex);
	if (watchdogExit) return;
	watchdog = startThread(runLoopProfilerThread, new pthread_t(pthread_self()), 0, "qvn-loopprofile");
	watchdogStarted = true;
}

void stopRunLoopProfiler() {
	std::lock_guard lock(profilerMutex);
	watchdogExit = true;
	if (watchdogStarted) {
		joinThread(watchdog);
		watchdogStarted = false;
	}
}

void setRunLoopProfilingEnabled(bool enabled) {
	if (isProfiledThread) profilingEnabled = enabled;
	setThreadProfilingEnabled(enabled);
}

RunLoopSamples harvestRunLoopSamples() {
	RunLoopSamples taken;
	if (!isProfiledThread || !activeBuffer) return taken;
	sigset_t previousMask;
	pthread_sigmask(SIG_BLOCK, &profilerSignals, &previousMask);
	taken.wordCount = usedSlots;
	taken.overflowed = overflowed;
	taken.signalsReceived = signalsReceived;
	if (taken.wordCount) {
		std::swap(activeBuffer, spareBuffer);
		usedSlots = 0;
	}
	overflowed = false;
	signalsReceived = 0;
	pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
	taken.words = spareBuffer;
	return taken;
}

uint64_t getProfilesDeferred() {
	return isProfiledThread ? samplesDeferred.load() : 0;
}

uint64_t getProfilesOverflowed() {
	return isProfiledThread ? samplesOverflowed.load() : 0;
}

uint64_t getProfilesCaptured() {
	return isProfiledThread ? samplesCaptured.load() : 0;
}
