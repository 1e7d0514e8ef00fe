// Span tracers: the process has one current tracer, which receives every span that ends started
// and sampled. NoopTracer drops spans, LogfileTracer writes each as trace events, FastUDPTracer
// sends each as one MessagePack datagram to a span collector without waiting, counting failures.
#pragma once

#include <cstdint>
#include <string>

#include "flow/actor/Future.h"
#include "flow/net/IConnection.h"
#include "flow/serialize/MessagePackBuffer.h"
#include "flow/util/Reference.h"

class Span;

enum class TracerKind : uint32_t { none = 0, network_lossy = 1, log_file = 3 };

class ITracer {
public:
	virtual ~ITracer() = default;
	virtual TracerKind kind() const = 0;
	virtual void exportSpan(const Span& span) = 0;
};

class NoopTracer final : public ITracer {
public:
	TracerKind kind() const override { return TracerKind::none; }
	void exportSpan(const Span&) override {}
};

// Writes "TracingSpanLink", "TracingSpanTag", "TracingSpanEvent" (each followed by its
// "TracingSpanEventAttribute"s) and last "TracingSpan", all with the trace id as event ID.
class LogfileTracer final : public ITracer {
public:
	TracerKind kind() const override { return TracerKind::log_file; }
	void exportSpan(const Span& span) override;
};

class FastUDPTracer final : public ITracer {
public:
	FastUDPTracer() = default;

	TracerKind kind() const override { return TracerKind::network_lossy; }
	// Never throws: a failed send only counts. The first export starts the statistics reports and
	// the socket to the collector; spans exported before the socket is ready count as unready.
	void exportSpan(const Span& span) override;

	int32_t unreadyMessageCount() const { return unreadyMessages; }
	int32_t failedMessageCount() const { return failedMessages; }
	int32_t totalMessageCount() const { return totalMessages; }

private:
	void start();
	friend Future<Void> fastTraceLogger(FastUDPTracer* tracer);

	MessagePackBuffer buffer;
	int32_t unreadyMessages = 0;
	int32_t failedMessages = 0;
	int32_t totalMessages = 0;
	int socketDescriptor = -1;
	bool sendError = false;
	bool started = false;
	bool sendFailureTraced = false;
	Future<Reference<IUDPSocket>> socket;
	// Declared last, so dropped first: the reports stop before the socket closes.
	Future<Void> loggerActor;
};

ITracer& currentTracer();
// Keeps the current tracer when it is of that kind already, else replaces it.
void selectTracer(TracerKind kind);
// The DISTRIBUTED_CLIENT_TRACER option text, matched exactly: "none"/"disabled",
// "log_file"/"logfile"/"file", "network_lossy". Anything else prints
// "ERROR: Unknown or unsupported tracer: `%s'" and throws invalid_option_value.
TracerKind tracerKindFromOption(const std::string& text);
