// Trace events: the enabling rule, the leading fields, details in call order, the length limits,
// suppression, sampling and the per-type throttle, and hand-over of the finished field list to
// the trace log and the test captures when the event is written.
#include "flow/trace/Trace.h"

#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>

#include "flow/actor/Assert.h"
#include "flow/actor/DeterministicRandom.h"
#include "flow/metrics/ExpiringThresholdSample.h"
#include "flow/knobs/FlowKnobs.h"
#include "flow/net/Network.h"
#include "flow/platform/Platform.h"
#include "flow/trace/TraceClock.h"
#include "flow/trace/TraceEventCapture.h"
#include "flow/trace/TraceLog.h"
#include "flow/trace/TraceSetup.h"

thread_local int g_allocation_tracing_disabled = 1;

namespace {

thread_local bool networkThread = false;
thread_local uint64_t threadId = 0;

// Written only on the network thread.
int64_t traceEventCounts[SevMaxUsed / 10 + 1] = {};

// Raises g_allocation_tracing_disabled while trace code runs on this thread.
struct AllocationTracingPause {
	AllocationTracingPause() { ++g_allocation_tracing_disabled; }
	~AllocationTracingPause() { --g_allocation_tracing_disabled; }
};

bool isSimulated() {
	return g_network && g_network->isSimulated();
}

std::string formatText(const char* format, va_list args) {
	va_list copy;
	va_copy(copy, args);
	int length = vsnprintf(nullptr, 0, format, copy);
	va_end(copy);
	ASSERT(length >= 0);
	std::string text(length, '\0');
	vsnprintf(text.data(), length + 1, format, args);
	return text;
}

const char* errorKindText(ErrorKind kind) {
	switch (kind) {
	case ErrorKind::Unset:
		return "Unset";
	case ErrorKind::DiskIssue:
		return "DiskIssue";
	case ErrorKind::BugDetected:
		return "BugDetected";
	}
	UNREACHABLE();
}

// Per type, the first event opens a window of network time in which later ones are suppressed
// and counted; the first after the window reports the count. Network thread only.
class TraceSuppressionMap {
public:
	// -1: suppress; otherwise the number suppressed since the last one let through.
	int64_t checkSuppression(const std::string& type, double duration) {
		ASSERT(g_network);
		if (int64_t(windows.size()) >= FLOW_KNOBS->MAX_TRACE_SUPPRESSIONS) {
			TraceEvent(SevWarnAlways, "ClearingTraceSuppressionMap");
			windows.clear();
		}
		auto [it, inserted] = windows.try_emplace(type, Window{});
		double now = g_network->now();
		if (!inserted && it->second.end > now) {
			++it->second.suppressed;
			return -1;
		}
		int64_t suppressed = it->second.suppressed;
		it->second = Window{now + duration, 0};
		return suppressed;
	}

private:
	struct Window {
		double end = 0;
		int64_t suppressed = 0;
	};
	std::map<std::string, Window> windows;
};

TraceSuppressionMap& suppressionMap() {
	static TraceSuppressionMap* map = new TraceSuppressionMap();
	return *map;
}

// A report about misuse of the trace API, written at most once per 5 seconds per type.
void reportMisuse(const std::string& type, Severity severity) {
	TraceEvent(severity, type.c_str()).suppressRepeatsFor(5);
}

} // namespace

bool traceSeverityEnabled(Severity severity) {
	return !g_network || severity >= FLOW_KNOBS->MIN_TRACE_SEVERITY;
}

TraceEventPair& TraceEventPair::restart() {
	if (!pairUid.isValid()) pairUid = nondeterministicRandom()->randomUID();
	count = 0;
	return *this;
}

BaseTraceEvent::BaseTraceEvent() : enabled(Disabled), initialized(true), logged(true) {}

BaseTraceEvent::BaseTraceEvent(Severity severity, const char* type, UID id)
    : enabled(traceSeverityEnabled(severity) ? Enabled : Disabled), severity(severity), type(type), id(id) {}

BaseTraceEvent::BaseTraceEvent(BaseTraceEvent&& other) noexcept {
	takeFrom(other);
}

BaseTraceEvent& BaseTraceEvent::operator=(BaseTraceEvent&& other) noexcept {
	if (this != &other) takeFrom(other);
	return *this;
}

void BaseTraceEvent::takeFrom(BaseTraceEvent& other) {
	enabled = other.enabled;
	initialized = other.initialized;
	logged = other.logged;
	trackingKey = std::move(other.trackingKey);
	fields = std::exchange(other.fields, TraceFieldList());
	severity = other.severity;
	errorKind = other.errorKind;
	type = other.type;
	id = other.id;
	attachedError = other.attachedError;
	fieldLengthLimit = other.fieldLengthLimit;
	eventLengthLimit = other.eventLengthLimit;
	timeFieldIndex = other.timeFieldIndex;
	errorKindFieldIndex = other.errorKindFieldIndex;
	eventMetric = std::move(other.eventMetric);
	other.enabled = Disabled;
	other.initialized = other.logged = true;
}

BaseTraceEvent::~BaseTraceEvent() {
	log();
}

void BaseTraceEvent::setLimitsFromKnobs() {
	fieldLengthLimit = FLOW_KNOBS->MAX_TRACE_FIELD_LENGTH;
	eventLengthLimit = FLOW_KNOBS->MAX_TRACE_EVENT_LENGTH;
}

BaseTraceEvent& BaseTraceEvent::setFieldLengthLimit(int limit) {
	ASSERT(!logged);
	fieldLengthLimit = limit == 0 ? FLOW_KNOBS->MAX_TRACE_FIELD_LENGTH : limit;
	return *this;
}

BaseTraceEvent& BaseTraceEvent::setEventLengthLimit(int limit) {
	ASSERT(!logged);
	eventLengthLimit = limit == 0 ? FLOW_KNOBS->MAX_TRACE_EVENT_LENGTH : limit;
	return *this;
}

void BaseTraceEvent::beginPair(TraceEventPair& pair) {
	init();
	int uses = pair.count++;
	ASSERT(uses < 2);
	detail(uses == 0 ? "BeginPair" : "EndPair", pair.pairUid);
}

void BaseTraceEvent::enableForAudit(const AuditEventType& audited) {
	if (!FLOW_KNOBS->AUDIT_LOGGING_ENABLED) return;
	if (audited.valid) {
		if (enabled == Enabled) enabled = EnabledForAudit;
		return;
	}
	reportMisuse("InvalidAuditLogType_" + std::string(audited.type, audited.length),
	             isSimulated() ? SevError : SevWarnAlways);
}

EventEnableState BaseTraceEvent::init() {
	ASSERT(!logged);
	if (initialized) return enabled;
	initialized = true;
	ASSERT(*type != '\0');
	AllocationTracingPause pause;
	if (g_network) {
		if (severity < FLOW_KNOBS->MIN_TRACE_SEVERITY) {
			enabled = Disabled;
		} else if (enabled == Enabled && !g_network->isSimulated() && severity > SevDebug && isNetworkThread() &&
		           traceEventThrottle) {
			if (traceEventThrottle->isOverThreshold(type)) {
				enabled = Disabled;
				reportMisuse(std::string("TraceEventThrottle_") + type, SevWarnAlways);
			} else {
				traceEventThrottle->addExpiring(type, 1,
				                                g_network->now() + FLOW_KNOBS->TRACE_EVENT_THROTTLER_SAMPLE_EXPIRY);
			}
		}
	}
	if (!isEnabled()) return enabled;

	if (attachedError.isValid() && attachedError.isInjectedFault() && severity == SevError) severity = SevWarnAlways;
	detail("Severity", int(severity));
	if (severity >= SevError) {
		errorKindFieldIndex = fields.pairCount();
		detail("ErrorKind", errorKind);
	}
	timeFieldIndex = fields.pairCount();
	appendField("Time", "0.000000");
	if (FLOW_KNOBS->TRACE_DATETIME_ENABLED) appendField("DateTime", "");
	detail("Type", type);
	detail("ID", id);
	if (attachedError.isValid()) appendErrorFields();
	if (isEnabled() && recordsEventMetrics()) eventMetric.reset(newEventMetric());
	return enabled;
}

void BaseTraceEvent::appendField(std::string name, std::string value) {
	if (init() == Disabled) return;
	AllocationTracingPause pause;
	if (fieldLengthLimit >= 0 && value.size() > size_t(fieldLengthLimit)) {
		value.resize(fieldLengthLimit);
		value += "...";
	}
	fields.append(std::move(name), std::move(value));
	if (eventLengthLimit >= 0 && fields.byteCount() > size_t(eventLengthLimit)) {
		TraceEvent overflow(isSimulated() ? SevError : SevWarnAlways, "TraceEventOverflow");
		overflow.setEventLengthLimit(1000);
		overflow.detail("TraceFirstBytes", formatTraceFields(fields).substr(0, 300));
		overflow.log();
		enabled = Disabled;
	}
}

void BaseTraceEvent::appendErrorFields() {
	if (attachedError.isInjectedFault()) detail("ErrorIsInjectedFault", 1);
	detail("Error", attachedError.name());
	detail("ErrorDescription", attachedError.what());
	detail("ErrorCode", attachedError.code());
}

BaseTraceEvent& BaseTraceEvent::detailf(const char* name, const char* format, ...) {
	if (!isEnabled()) return *this;
	va_list args;
	va_start(args, format);
	std::string text = formatText(format, args);
	va_end(args);
	appendField(name, std::move(text));
	return *this;
}

BaseTraceEvent& BaseTraceEvent::detailUnixError() {
	int err = errno;
	detailf("UnixErrorCode", "%x", err);
	return detail("UnixError", strerror(err));
}

BaseTraceEvent& BaseTraceEvent::setError(const Error& e) {
	if (!isEnabled()) return *this;
	ASSERT(!logged);
	attachedError = e;
	if (initialized) {
		if (e.isInjectedFault() && severity == SevError) severity = SevWarnAlways;
		appendErrorFields();
	}
	if (e.code() == error_code_io_error || e.code() == error_code_io_timeout) errorKind = ErrorKind::DiskIssue;
	return *this;
}

BaseTraceEvent& BaseTraceEvent::error(const Error& e) {
	if (!isEnabled()) return *this;
	if (e.code() != error_code_operation_cancelled) return setError(e);
	ASSERT(!logged);
	// Cancellation is not reported: an event that has written nothing yet is dropped.
	if (!initialized)
		enabled = Disabled;
	else
		reportInvalidSuppression();
	return *this;
}

BaseTraceEvent& BaseTraceEvent::setErrorKind(ErrorKind kind) {
	errorKind = kind;
	return *this;
}

BaseTraceEvent& BaseTraceEvent::keepAsLatest(const std::string& key) {
	ASSERT(!logged);
	ASSERT(key.size() != 0 && key[0] != '/' && key[0] != '\\');
	trackingKey = key;
	return *this;
}

void BaseTraceEvent::reportInvalidSuppression() {
	reportMisuse(std::string("InvalidSuppression_") + type, isSimulated() ? SevError : SevWarnAlways);
}

BaseTraceEvent& BaseTraceEvent::suppressRepeatsFor(double duration, bool logSuppressedEventCount) {
	ASSERT(!logged);
	if (enabled != Enabled) return *this;
	if (initialized) {
		reportInvalidSuppression();
		return *this;
	}
	if (g_network) {
		if (isNetworkThread()) {
			int64_t suppressed = suppressionMap().checkSuppression(type, duration);
			if (suppressed < 0)
				enabled = Disabled;
			else if (logSuppressedEventCount)
				detail("SuppressedEventCount", suppressed);
		} else {
			TraceEvent(SevWarnAlways, "SuppressionFromNonNetworkThread").detail("Event", type);
			detail("__InvalidSuppression__", "");
		}
	}
	init();
	return *this;
}

BaseTraceEvent& BaseTraceEvent::sampleAt(double rate, bool logSampleRate) {
	if (!isEnabled()) return *this;
	if (initialized) {
		reportInvalidSuppression();
		return *this;
	}
	if (deterministicRandom()->uniform01() >= rate && enabled == Enabled)
		enabled = Disabled;
	else if (logSampleRate)
		detailf("SampleRate", "%g", rate);
	return *this;
}

BaseTraceEvent& BaseTraceEvent::backtrace(const std::string& prefix) {
	ASSERT(!logged);
	if (severity == SevError || !isEnabled()) return *this;
	appendField(prefix + "Backtrace", toPrintable(getBacktrace()));
	return *this;
}

void BaseTraceEvent::log() {
	if (logged) return;
	init();
	AllocationTracingPause pause;
	if (isEnabled()) {
		try {
			double time = getTraceTime();
			char text[64];
			std::snprintf(text, sizeof(text), "%.6f", time);
			fields.pairAt(timeFieldIndex).second = text;
			if (FLOW_KNOBS->TRACE_DATETIME_ENABLED)
				fields.pairAt(timeFieldIndex + 1).second = formatTraceDateTime(time);
			detail("ThreadID", threadTraceId());
			if (severity == SevError) {
				severity = SevInfo;
				backtrace();
				severity = SevError;
				if (errorKindFieldIndex != -1) fields.pairAt(errorKindFieldIndex).second = errorKindText(errorKind);
			}
			// A detail written at log time may still have passed the event length limit.
			if (isEnabled()) {
				if (isNetworkThread() && severity >= 0 && severity / 10 <= SevMaxUsed / 10)
					++traceEventCounts[severity / 10];
				deliverToTraceEventCaptures(fields);
				traceLog().appendRecord(fields, trackingKey, severity > SevWarnAlways);
				if (eventMetric) recordEventMetrics();
			}
		} catch (Error& e) {
			logged = true;
			TraceEvent(SevError, "TraceEventLoggingError").setError(e);
		}
	}
	eventMetric.reset();
	logged = true;
}

void BaseTraceEvent::markNetworkThread() {
	if (networkThread) return;
	if (FLOW_KNOBS->ALLOCATION_TRACING_ENABLED) {
		threadTraceId();
		--g_allocation_tracing_disabled;
	}
	traceEventThrottle = new ExpiringThresholdSample(FLOW_KNOBS->TRACE_EVENT_METRIC_UNITS_PER_SAMPLE,
	                                                 FLOW_KNOBS->TRACE_EVENT_THROTTLER_MSG_LIMIT);
	networkThread = true;
}

bool BaseTraceEvent::isNetworkThread() {
	return networkThread;
}

int64_t tracedEventCount(Severity severity) {
	ASSERT(severity <= SevMaxUsed);
	return traceEventCounts[severity / 10];
}

uint64_t threadTraceId() {
	while (threadId == 0)
		threadId = deterministicRandom()->rawUInt64();
	return threadId;
}

void flushTraceLog() {
	flushTraceLogNow();
}
