// The three span tracers and the process's current one.
#include "flow/trace/Tracer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sys/socket.h>

#include "flow/actor/Actor.h"
#include "flow/knobs/FlowKnobs.h"
#include "flow/net/INetworkConnections.h"
#include "flow/net/Network.h"
#include "flow/trace/Trace.h"
#include "flow/trace/Tracing.h"

void LogfileTracer::exportSpan(const Span& span) {
	// Made first, logged last: it follows all the events of its parts.
	TraceEvent spanEvent(SevInfo, "TracingSpan", span.context.traceID);
	spanEvent.detail("SpanID", span.context.spanID)
	    .detail("Location", span.location.name)
	    .detailf("Begin", "%.6f", span.begin)
	    .detailf("End", "%.6f", span.end)
	    .detail("Kind", int(span.kind))
	    .detail("Status", int(span.status))
	    .detail("ParentSpanID", span.parentContext.spanID);

	for (const SpanContext& link : span.links)
		TraceEvent(SevInfo, "TracingSpanLink", span.context.traceID)
		    .detail("TraceID", link.traceID)
		    .detail("SpanID", link.spanID);
	for (const KeyValueRef& attribute : span.attributes)
		TraceEvent(SevInfo, "TracingSpanTag", span.context.traceID)
		    .detail("Key", attribute.key)
		    .detail("Value", attribute.value);
	for (const SpanEventRecord& event : span.events) {
		TraceEvent(SevInfo, "TracingSpanEvent", span.context.traceID)
		    .detail("Name", event.name)
		    .detail("Time", event.time);
		for (const KeyValueRef& attribute : event.attributes)
			TraceEvent(SevInfo, "TracingSpanEventAttribute", span.context.traceID)
			    .detail("Key", attribute.key)
			    .detail("Value", attribute.value);
	}
}

namespace {

constexpr double statsInterval = 5.0;
constexpr TaskPriority statsPriority = TaskPriority(7010);

} // namespace

// "TracingSpanStats" every 5 seconds, the first at once; a send error shows in the report after it
// and in the next one, and is then cleared unless a new failure set it again.
Future<Void> fastTraceLogger(FastUDPTracer* tracer) {
	bool resetSendError = false;
	while (true) {
		TraceEvent("TracingSpanStats")
		    .detail("UnreadyMessages", tracer->unreadyMessages)
		    .detail("FailedMessages", tracer->failedMessages)
		    .detail("TotalMessages", tracer->totalMessages)
		    .detail("SendError", tracer->sendError);
		if (resetSendError) {
			resetSendError = false;
			tracer->sendError = false;
		} else if (tracer->sendError) {
			resetSendError = true;
		}
		co_await delay(statsInterval, statsPriority);
	}
}

void FastUDPTracer::start() {
	started = true;
	loggerActor = fastTraceLogger(this);
	std::string host = FLOW_KNOBS->TRACING_UDP_LISTENER_ADDR;
	Optional<NetworkAddress> collector =
	    NetworkAddress::parseOptional(host + ":" + std::to_string(FLOW_KNOBS->TRACING_UDP_LISTENER_PORT));
	// Without a collector address or a network to connect through, every span counts as unready.
	if (!collector.present() || !g_networkConnections) {
		TraceEvent(SevWarnAlways, "TracingSpanCollectorUnusable").detail("Address", host);
		return;
	}
	socket = g_networkConnections->createUDPSocket(collector.get());
}

void FastUDPTracer::exportSpan(const Span& span) {
	if (!started) start();

	if (span.location.name.size() > 0) {
		++totalMessages;
		if (!socket.isValid() || !socket.isReady())
			++unreadyMessages;
		else if (socketDescriptor == -1 && !socket.isError())
			socketDescriptor = socket.get()->nativeHandle();
	}
	encodeSpan(span, buffer);
	if (send(socketDescriptor, buffer.data(), buffer.size(), MSG_DONTWAIT) == -1) {
		int err = errno;
		++failedMessages;
		sendError = true;
		if (!std::exchange(sendFailureTraced, true))
			TraceEvent(SevWarnAlways, "TracingSpanSendFailed").detail("ErrorCode", err).detail("Error", strerror(err));
	}
	buffer.reset();
}

namespace {

std::unique_ptr<ITracer>& tracerSlot() {
	static auto* slot = new std::unique_ptr<ITracer>(std::make_unique<NoopTracer>());
	return *slot;
}

} // namespace

ITracer& currentTracer() {
	return *tracerSlot();
}

void selectTracer(TracerKind kind) {
	std::unique_ptr<ITracer>& slot = tracerSlot();
	if (slot->kind() == kind) return;
	switch (kind) {
	case TracerKind::none:
		slot = std::make_unique<NoopTracer>();
		break;
	case TracerKind::network_lossy:
		slot = std::make_unique<FastUDPTracer>();
		break;
	case TracerKind::log_file:
		slot = std::make_unique<LogfileTracer>();
		break;
	default:
		UNSTOPPABLE_ASSERT(false);
	}
}

TracerKind tracerKindFromOption(const std::string& text) {
	static constexpr struct {
		const char* text;
		TracerKind kind;
	} options[] = {
	    {"none", TracerKind::none},        {"disabled", TracerKind::none}, {"log_file", TracerKind::log_file},
	    {"logfile", TracerKind::log_file}, {"file", TracerKind::log_file}, {"network_lossy", TracerKind::network_lossy},
	};
	for (const auto& option : options)
		if (text == option.text) return option.kind;
	std::fprintf(stderr, "ERROR: Unknown or unsupported tracer: `%s'", text.c_str());
	throw invalid_option_value();
}
