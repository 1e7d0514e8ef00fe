// The clock of the Time field of trace records: network time ("now", the default) or the wall
// clock ("realtime"), chosen while the trace log is closed; and the DateTime text of a trace time.
#pragma once

#include <string>

enum class TraceClockSource : int { now = 0, realtime = 1 };
void setTraceClockSource(TraceClockSource source);

// Seconds: the wall clock when chosen; else the network's time on the network thread; else the
// monotonic clock on the wall-clock scale.
double getTraceTime();
// "%Y-%m-%dT%H:%M:%SZ" in UTC; under simulation the real wall clock, so runs carry real dates.
std::string formatTraceDateTime(double time);

// The monotonic clock plus an offset fixed at first use, so that it reads like wall-clock seconds.
double monotonicTraceTime();
