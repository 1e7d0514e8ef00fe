// Stack capture and its text: the return addresses of the calling thread and the ready-to-run
// "addr2line -e <program>.debug -p -C -f -i ..." command line that trace events and crash reports
// carry, addresses relative to the program's load address. Also the per-thread gate of the
// run-loop and sampling profilers.
#pragma once

#include <string>

// Fills up to `capacity` return addresses of the calling thread; async-signal-safe once the
// first call (outside a handler) has loaded the unwinder. Returns the count.
int captureBacktrace(void** addresses, int capacity);
// The addr2line command line for the addresses, all but the first (the capturing frame).
std::string formatBacktrace(void* const* addresses, int count);
// The calling thread's stack as formatted by formatBacktrace.
std::string getBacktrace();

// Switches the sampling profiler's work on or off for the calling thread (on the network thread
// also for the profiler's signal handler).
void setThreadProfilingEnabled(bool enabled);
bool isThreadProfilingEnabled();
