// The run-loop stall profiler: a watchdog thread "qvn-loopprofile" that notices when the network
// thread's loop stops turning (a slow task) or never sleeps (saturation) and interrupts it with
// SIGPROF, whose handler records a stack sample into a preallocated buffer that the loop later
// harvests and traces. The loop advances the two counts and gates sampling around its sleeps.
#pragma once

#include <atomic>
#include <cstdint>

// On the network thread, once; nothing when RUN_LOOP_PROFILING_INTERVAL is 0.
void startRunLoopProfiler();
// Ends and joins the watchdog; a later start does nothing.
void stopRunLoopProfiler();
// Off while the loop sleeps in its reactor (and for the calling thread's sampling profiler gate).
void setRunLoopProfilingEnabled(bool enabled);

// Advanced by the run loop: once per harvesting turn, and once per sleep in the reactor.
extern std::atomic<int64_t> runLoopIterations;
extern std::atomic<int64_t> runLoopSleeps;

// What one harvest took: samples of 2 + N words (time bits, N, N return addresses).
struct RunLoopSamples {
	const void* const* words = nullptr;
	uint64_t wordCount = 0;
	bool overflowed = false;
	uint32_t signalsReceived = 0;
};
// On the network thread, with SIGPROF blocked for the swap: the samples since the last harvest,
// valid until the next one.
RunLoopSamples harvestRunLoopSamples();

// The handler's lifetime counts, on the profiled thread (0 elsewhere).
uint64_t getProfilesDeferred();
uint64_t getProfilesOverflowed();
uint64_t getProfilesCaptured();
