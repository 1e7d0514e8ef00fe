// NetworkMetrics: the network's own counters ("Net2." names), changed on the network thread
// only. Each field is listed once with its published name; forEach visits them by name.
#pragma once

#include <cstdint>

// (member, published name)
#define QVN_NET2_INT64_METRICS(M)                                                                                      \
	M(bytesReceived, "Net2.BytesReceived")                                                                             \
	M(countWriteProbes, "Net2.CountWriteProbes")                                                                       \
	M(countReadProbes, "Net2.CountReadProbes")                                                                         \
	M(countReads, "Net2.CountReads")                                                                                   \
	M(countWouldBlock, "Net2.CountWouldBlock")                                                                         \
	M(countWrites, "Net2.CountWrites")                                                                                 \
	M(countRunLoop, "Net2.CountRunLoop")                                                                               \
	M(countTasks, "Net2.CountTasks")                                                                                   \
	M(countYields, "Net2.CountYields")                                                                                 \
	M(countYieldBigStack, "Net2.CountYieldBigStack")                                                                   \
	M(countYieldCalls, "Net2.CountYieldCalls")                                                                         \
	M(countASIOEvents, "Net2.CountASIOEvents")                                                                         \
	M(countYieldCallsTrue, "Net2.CountYieldCallsTrue")                                                                 \
	M(countRunLoopProfilingSignals, "Net2.CountRunLoopProfilingSignals")                                               \
	M(countTLSPolicyFailures, "Net2.CountTLSPolicyFailures")                                                           \
	M(priorityMetric, "Net2.Priority")                                                                                 \
	M(countTimers, "Net2.CountTimers")                                                                                 \
	M(countCantSleep, "Net2.CountCantSleep")                                                                           \
	M(countWontSleep, "Net2.CountWontSleep")

#define QVN_NET2_DOUBLE_METRICS(M)                                                                                     \
	M(countLaunchTime, "Net2.CountLaunchTime")                                                                         \
	M(countReactTime, "Net2.CountReactTime")

struct NetworkMetrics {
#define QVN_NET2_FIELD(member, name) int64_t member = 0;
	QVN_NET2_INT64_METRICS(QVN_NET2_FIELD)
#undef QVN_NET2_FIELD
#define QVN_NET2_FIELD(member, name) double member = 0;
	QVN_NET2_DOUBLE_METRICS(QVN_NET2_FIELD)
#undef QVN_NET2_FIELD
	// "Net2.Awake": false exactly while the loop sleeps in the reactor.
	bool awake = true;
	// Counted but never published.
	int64_t udpBytesIn = 0;
	int64_t udpReads = 0;
	int64_t udpWrites = 0;

	// visit(name, value) for every published metric, in the order above.
	template <class Visit>
	void forEach(Visit&& visit) const {
#define QVN_NET2_VISIT(member, name) visit(name, double(member));
		QVN_NET2_INT64_METRICS(QVN_NET2_VISIT)
		QVN_NET2_DOUBLE_METRICS(QVN_NET2_VISIT)
#undef QVN_NET2_VISIT
		visit("Net2.Awake", double(awake));
	}
};
