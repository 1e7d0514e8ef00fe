// The three span tracers and the process's current one.
#include "flow/Tracer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "flow/FlowKnobs.h"
#include "flow/Network.h"
#include "flow/Trace.h"
#include "flow/TraceClock.h"
#include "flow/Tracing.h"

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

double tracerNow() {
	return g_network ? g_network->now() : monotonicTraceTime();
}

// A UDP socket connected to host:port, or -1 when the address does not parse or the socket
// cannot be made; sends then fail and are counted.
int connectedUdpSocket(const std::string& host, int port) {
	sockaddr_storage address{};
	socklen_t length;
	auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
	auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
	if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
		v4->sin_family = AF_INET;
		v4->sin_port = htons(uint16_t(port));
		length = sizeof(sockaddr_in);
	} else if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
		v6->sin6_family = AF_INET6;
		v6->sin6_port = htons(uint16_t(port));
		length = sizeof(sockaddr_in6);
	} else {
		return -1;
	}
	int fd = socket(address.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
	if (fd < 0) return -1;
	if (connect(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
		::close(fd);
		return -1;
	}
	return fd;
}

} // namespace

FastUDPTracer::~FastUDPTracer() {
	if (socketDescriptor >= 0) ::close(socketDescriptor);
}

void FastUDPTracer::start() {
	started = true;
	reportStats();
	bool simulated = g_network && g_network->isSimulated();
	std::string host = simulated ? "127.0.0.1" : FLOW_KNOBS->TRACING_UDP_LISTENER_ADDR;
	socketDescriptor = connectedUdpSocket(host, FLOW_KNOBS->TRACING_UDP_LISTENER_PORT);
}

void FastUDPTracer::reportStats() {
	TraceEvent("TracingSpanStats")
	    .detail("UnreadyMessages", unreadyMessages)
	    .detail("FailedMessages", failedMessages)
	    .detail("TotalMessages", totalMessages)
	    .detail("SendError", sendError);
	if (resetSendError) {
		resetSendError = false;
		sendError = false;
	} else if (sendError) {
		resetSendError = true;
	}
	lastReport = tracerNow();
}

void FastUDPTracer::exportSpan(const Span& span) {
	if (!started)
		start();
	else if (tracerNow() - lastReport >= statsInterval)
		reportStats();

	if (span.location.name.size() > 0) ++totalMessages;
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
