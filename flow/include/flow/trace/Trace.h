// Structured trace events. An event has a severity, a type and an optional UID; details are added
// in call order, each turned into text at once, and the event is written when it leaves scope (or
// at log()): its field list goes to the process's trace log, which buffers it for the trace files
// (TraceLog.h), and to any live test captures (TraceEventCapture.h). Events below the severity
// threshold, suppressed, sampled out, throttled or too long are disabled and cost a branch per
// detail. Misuse (suppressing too late, off the network thread) is reported by further events.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "flow/actor/Error.h"
#include "flow/trace/TraceFieldList.h"
#include "flow/trace/Traceable.h"
#include "flow/util/UID.h"

enum Severity : int32_t {
	SevDebug = 5,
	SevInfo = 10,
	SevWarn = 20,
	SevWarnAlways = 30,
	SevError = 40,
	SevMaxUsed = SevError,
};

enum class ErrorKind : uint8_t { Unset = 0, DiskIssue = 1, BugDetected = 2 };

enum EventEnableState : int32_t { Disabled = 0, Enabled = 1, EnabledForAudit = 2 };

// Raised on a thread while trace code runs, so that allocation sampling does not recurse into
// tracing; 1 at thread start, lowered to 0 on the network thread by TraceEvent::markNetworkThread.
extern thread_local int g_allocation_tracing_disabled;

// Two events of one interval, sharing a random pair id: "BeginPair", then "EndPair".
struct TraceEventPair {
	const char* type;
	UID pairUid;
	int32_t count = 0;
	Severity severity;

	explicit TraceEventPair(const char* type, Severity severity = SevInfo) : type(type), severity(severity) {}
	// Draws the pair id when there is none and makes the pair usable again.
	TraceEventPair& restart();
};

// The type of an audited event: exempt from suppression, sampling and throttling.
struct AuditEventType {
	const char* type;
	int32_t length;
	bool valid;
};

// Whether an event of this severity is written: always before a network exists, else from
// MIN_TRACE_SEVERITY on.
bool traceSeverityEnabled(Severity severity);

class DynamicEventMetric;
struct EventMetricRelease {
	void operator()(DynamicEventMetric* metric) const;
};

class BaseTraceEvent {
public:
	// An inert event that never writes.
	BaseTraceEvent();
	BaseTraceEvent(Severity severity, const char* type, UID id = UID());
	BaseTraceEvent(BaseTraceEvent&& other) noexcept;
	// Drops this event's own details and takes the other's place.
	BaseTraceEvent& operator=(BaseTraceEvent&& other) noexcept;
	virtual ~BaseTraceEvent();

	template <class T>
	BaseTraceEvent& detail(const char* name, const T& value) {
		using V = std::conditional_t<std::is_array_v<T>, const char*, std::remove_cv_t<T>>;
		static_assert(Traceable<V>::value, "a trace detail needs a Traceable<T> specialization");
		if (isEnabled() && init() != Disabled) {
			std::string text = Traceable<V>::toString(value);
			if (eventMetric) {
				if constexpr (std::is_integral_v<V>)
					setMetricField(name, int64_t(value));
				else if constexpr (std::is_floating_point_v<V>)
					setMetricField(name, double(value));
				else
					setMetricField(name, text);
			}
			appendField(name, std::move(text));
		}
		return *this;
	}
	// A printf-formatted detail; the text is kept as formatted (not made printable).
	BaseTraceEvent& detailf(const char* name, const char* format, ...) __attribute__((format(printf, 3, 4)));
	// "UnixErrorCode" (errno in hex) and "UnixError" (its text).
	BaseTraceEvent& detailUnixError();

	// Attaches an error (fields Error, ErrorDescription, ErrorCode); operation_cancelled
	// disables an event that has no details yet instead.
	BaseTraceEvent& error(const Error& e);
	// Attaches an error whatever its code.
	BaseTraceEvent& setError(const Error& e);
	BaseTraceEvent& setErrorKind(ErrorKind kind);
	// Adds the current call stack as "<prefix>Backtrace"; SevError events get one when written.
	BaseTraceEvent& backtrace(const std::string& prefix = "");
	// The trace log keeps the written event as the latest under this key, and writes it again at
	// the head of each new trace file. Not empty, not starting with '/' or '\'.
	BaseTraceEvent& keepAsLatest(const std::string& trackingKey);

	// Longest value kept (cut to that many bytes + "..."), and the largest event (beyond it the
	// event becomes a "TraceEventOverflow" report); negative is unlimited, 0 the knob's value.
	// They affect details added afterwards.
	BaseTraceEvent& setFieldLengthLimit(int limit);
	BaseTraceEvent& setEventLengthLimit(int limit);
	int getFieldLengthLimit() const { return fieldLengthLimit; }
	int getEventLengthLimit() const { return eventLengthLimit; }

	// Before the first detail, on the network thread: writes at most one event of this type per
	// window of `duration` seconds, with the count of those suppressed meanwhile.
	BaseTraceEvent& suppressRepeatsFor(double duration, bool logSuppressedEventCount = true);
	// Before the first detail: keeps the event with probability `rate`.
	BaseTraceEvent& sampleAt(double rate, bool logSampleRate = true);

	bool isEnabled() const { return enabled != Disabled; }
	// An event that is never written, whatever was added to it.
	void disable() { enabled = Disabled; }
	// What was added so far, the leading fields included once the first detail is added.
	const TraceFieldList& getFields() const { return fields; }
	// Writes the leading fields once; answers whether the event is still enabled.
	EventEnableState init();
	void log();

	// The thread that runs the event loop; marked once by the program's entry and the loop.
	static void markNetworkThread();
	static void setNetworkThread() { markNetworkThread(); }
	static bool isNetworkThread();

protected:
	void setLimitsFromKnobs();
	void beginPair(TraceEventPair& pair);
	void enableForAudit(const AuditEventType& audited);

private:
	void appendField(std::string name, std::string value);
	// Mirrors a detail into the event's own metric.
	void setMetricField(const char* name, int64_t value);
	void setMetricField(const char* name, double value);
	void setMetricField(const char* name, const std::string& value);
	// Whether this event feeds the time-series event metrics.
	static bool recordsEventMetrics();
	static DynamicEventMetric* newEventMetric();
	// Hands the mirrored fields to the metric of this event type and the name metric.
	void recordEventMetrics();
	void appendErrorFields();
	// "InvalidSuppression_" + type, itself suppressed.
	void reportInvalidSuppression();
	void takeFrom(BaseTraceEvent& other);

	EventEnableState enabled = Enabled;
	bool initialized = false;
	bool logged = false;
	std::string trackingKey;
	TraceFieldList fields;
	Severity severity = SevInfo;
	ErrorKind errorKind = ErrorKind::Unset;
	const char* type = nullptr;
	UID id;
	Error attachedError;
	int fieldLengthLimit = -1;
	int eventLengthLimit = -1;
	// The details as typed metric fields; only while this event feeds the event metrics.
	std::unique_ptr<DynamicEventMetric, EventMetricRelease> eventMetric;
	int timeFieldIndex = -1;
	int errorKindFieldIndex = -1;
};

class TraceEvent : public BaseTraceEvent {
public:
	explicit TraceEvent(const char* type, UID id = UID()) : BaseTraceEvent(SevInfo, type, id) { setLimitsFromKnobs(); }
	TraceEvent(Severity severity, const char* type, UID id = UID()) : BaseTraceEvent(severity, type, id) {
		setLimitsFromKnobs();
	}
	explicit TraceEvent(TraceEventPair& pair, UID id = UID()) : TraceEvent(pair.severity, pair, id) {}
	TraceEvent(Severity severity, TraceEventPair& pair, UID id = UID()) : BaseTraceEvent(severity, pair.type, id) {
		setLimitsFromKnobs();
		beginPair(pair);
	}
	explicit TraceEvent(AuditEventType audited, UID id = UID()) : TraceEvent(SevInfo, audited, id) {}
	TraceEvent(Severity severity, AuditEventType audited, UID id = UID()) : BaseTraceEvent(severity, audited.type, id) {
		setLimitsFromKnobs();
		enableForAudit(audited);
	}
};

// Events logged on the network thread so far, of this severity / 10.
int64_t tracedEventCount(Severity severity);

// The calling thread's id in trace records: drawn once, never 0.
uint64_t threadTraceId();

// Blocks until everything traced so far is written (see flushTraceLogNow in TraceSetup.h); safe
// at any time, including before the trace log is opened.
void flushTraceLog();
