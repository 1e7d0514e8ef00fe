// NetworkMetrics: the network's own counters ("Net2." names), changed on the network thread
// only. Each is a handle on a continuous time-series metric, unnamed (so never recorded) until
// startMetrics gives it its name. Each field is listed once with its published name; forEach
// visits them by name.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "flow/metrics/ContinuousMetric.h"
#include "flow/trace/Traceable.h"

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

// A counter or gauge that reads and changes like its value; a change first has the metric record
// the value it replaces, when the metric is enabled.
template <class T>
class NetworkMetric {
public:
	explicit NetworkMetric(T initial = T()) : metric(makeReference<ContinuousMetric<T>>(MetricNameRef(), initial)) {}

	operator T() const { return metric->getValue(); }
	NetworkMetric& operator+=(T delta) {
		metric->add(delta);
		return *this;
	}
	NetworkMetric& operator++() { return *this += 1; }
	// Records only when the value differs.
	NetworkMetric& operator=(T value) {
		metric->set(value);
		return *this;
	}

	// The named metric (shared through the collection when there is one) carries on from the
	// current value.
	void name(const char* metricName, StringRef id = StringRef()) {
		initContinuousMetric(metric, StringRef(std::string_view(metricName)), id);
	}
	const ContinuousMetric<T>& series() const { return *metric; }

private:
	Reference<ContinuousMetric<T>> metric;
};

template <class T>
struct Traceable<NetworkMetric<T>> {
	static constexpr bool value = true;
	static std::string toString(const NetworkMetric<T>& metric) { return Traceable<T>::toString(T(metric)); }
};

struct NetworkMetrics {
#define QVN_NET2_FIELD(member, name) NetworkMetric<int64_t> member;
	QVN_NET2_INT64_METRICS(QVN_NET2_FIELD)
#undef QVN_NET2_FIELD
#define QVN_NET2_FIELD(member, name) NetworkMetric<double> member;
	QVN_NET2_DOUBLE_METRICS(QVN_NET2_FIELD)
#undef QVN_NET2_FIELD
	// "Net2.Awake": false exactly while the loop sleeps in the reactor.
	NetworkMetric<bool> awake{true};
	// Counted but never published.
	int64_t udpBytesIn = 0;
	int64_t udpReads = 0;
	int64_t udpWrites = 0;

	// Gives every published metric its name; the values counted so far carry over.
	void startMetrics() {
#define QVN_NET2_NAME(member, text) member.name(text);
		QVN_NET2_INT64_METRICS(QVN_NET2_NAME)
		awake.name("Net2.Awake");
		QVN_NET2_DOUBLE_METRICS(QVN_NET2_NAME)
#undef QVN_NET2_NAME
	}

	// visit(name, value) for every published metric, in the order above.
	template <class Visit>
	void forEach(Visit&& visit) const {
#define QVN_NET2_VISIT(member, name) visit(name, double(member));
		QVN_NET2_INT64_METRICS(QVN_NET2_VISIT)
		QVN_NET2_DOUBLE_METRICS(QVN_NET2_VISIT)
#undef QVN_NET2_VISIT
		visit("Net2.Awake", double(bool(awake)));
	}
};
