// Trace clock selection and the Time/DateTime values of trace records.
#include "flow/trace/TraceClock.h"

#include <atomic>
#include <ctime>

#include "flow/net/Network.h"
#include "flow/trace/Trace.h"

namespace {

std::atomic<TraceClockSource> g_traceClockSource = TraceClockSource::now;

double clockSeconds(clockid_t clock) {
	timespec ts;
	clock_gettime(clock, &ts);
	return double(ts.tv_sec) + ts.tv_nsec / 1e9;
}

} // namespace

void setTraceClockSource(TraceClockSource source) {
	g_traceClockSource.exchange(source);
}

double monotonicTraceTime() {
	static const double offset = clockSeconds(CLOCK_REALTIME) - clockSeconds(CLOCK_MONOTONIC);
	return clockSeconds(CLOCK_MONOTONIC) + offset;
}

double getTraceTime() {
	if (g_traceClockSource.load() == TraceClockSource::realtime) return clockSeconds(CLOCK_REALTIME);
	if (g_network && TraceEvent::isNetworkThread()) return g_network->now();
	return monotonicTraceTime();
}

std::string formatTraceDateTime(double time) {
	if (g_network && g_network->isSimulated()) time = clockSeconds(CLOCK_REALTIME);
	time_t seconds = time_t(int64_t(time * 1e6) / 1000000);
	tm parts;
	gmtime_r(&seconds, &parts);
	char text[32];
	strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%SZ", &parts);
	return text;
}
