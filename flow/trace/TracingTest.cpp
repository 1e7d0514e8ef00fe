// Spans: contexts of children and roots, attributes, events, links that turn a span sampled, and
// the single export of a started, sampled span through the current tracer.
#include "flow/trace/Tracing.h"

#include <algorithm>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "flow/actor/Assert.h"
#include "flow/actor/DeterministicRandom.h"
#include "flow/knobs/FlowKnobs.h"
#include "flow/net/Network.h"
#include "flow/trace/TraceEventCapture.h"
#include "flow/trace/Tracer.h"
#include "flow/actor/UnitTest.h"

namespace {

SpanContext sampledRandomContext() {
	return SpanContext(deterministicRandom()->randomUID(), deterministicRandom()->rawUInt64(), TraceFlags::sampled);
}

// Puts a tracer in place for one test and the no-op tracer back afterwards.
struct TracerScope {
	explicit TracerScope(TracerKind kind) { selectTracer(kind); }
	~TracerScope() { selectTracer(TracerKind::none); }
};

} // namespace

TEST_CASE("/flow/Tracing/CreateOTELSpan") {
	Span notSampled(Location{"foo"_sr});
	ASSERT(!notSampled.context.isSampled());
	ASSERT(!notSampled.context.isValid());

	SpanContext parent(UID(100, 101), 200, TraceFlags::sampled);
	Span child(Location{"child"_sr}, parent);
	ASSERT_EQ(child.context.traceID.first(), 100u);
	ASSERT_EQ(child.context.traceID.second(), 101u);
	ASSERT(child.parentContext == parent);
	ASSERT(child.context.isSampled());
	ASSERT(child.kind == SpanKind::SERVER);
	ASSERT(child.status == SpanStatus::OK);
	ASSERT(child.attributes[0].key == "address"_sr);

	Span unsampledChild(Location{"child"_sr}, SpanContext(UID(1, 1), 1, TraceFlags::unsampled));
	ASSERT(!unsampledChild.context.isSampled());
	co_return Void();
}

TEST_CASE("/flow/Tracing/AddAttributes") {
	Span span(Location{"span_with_attrs"_sr}, sampledRandomContext());
	span.addAttribute("foo"_sr, "bar"_sr);
	span.addAttribute("operation"_sr, "grv"_sr);
	ASSERT_EQ(span.attributes.size(), 3);
	ASSERT(span.attributes[0].key == "address"_sr);
	ASSERT(span.attributes[1] == KeyValueRef("foo"_sr, "bar"_sr));
	ASSERT(span.attributes[2] == KeyValueRef("operation"_sr, "grv"_sr));

	Span other(Location{"span_with_attrs"_sr}, sampledRandomContext());
	{
		// The span keeps its own copies of the bytes.
		std::string a = "a", one = "1";
		other.addAttribute(StringRef(a), StringRef(one));
	}
	other.addAttribute("b"_sr, "2"_sr).addAttribute("c"_sr, "3"_sr);
	ASSERT_EQ(other.attributes.size(), 4);
	ASSERT(other.attributes[1] == KeyValueRef("a"_sr, "1"_sr));
	ASSERT(other.attributes[2] == KeyValueRef("b"_sr, "2"_sr));
	ASSERT(other.attributes[3] == KeyValueRef("c"_sr, "3"_sr));
	co_return Void();
}

TEST_CASE("/flow/Tracing/AddEvents") {
	Arena arena;
	Span span(Location{"span_with_event"_sr}, sampledRandomContext());
	SpanEventRecord read("read_version"_sr, 1.0);
	read.attributes.push_back(arena, KeyValueRef("foo"_sr, "bar"_sr));
	span.addEvent(read);
	ASSERT(span.events[0].name == "read_version"_sr);
	ASSERT_EQ(span.events[0].time, 1.0);
	ASSERT(span.events[0].attributes[0] == KeyValueRef("foo"_sr, "bar"_sr));

	Span bare(Location{"span_with_event"_sr}, sampledRandomContext());
	bare.addEvent(SpanEventRecord("commit_succeed"_sr, 1234567.100));
	ASSERT_EQ(bare.events[0].attributes.size(), 0);

	Span two(Location{"span_with_events"_sr}, sampledRandomContext());
	SpanEventRecord fail("commit_fail"_sr, 1234567.100);
	fail.attributes.push_back(arena, KeyValueRef("xyz"_sr, "123"_sr));
	SpanEventRecord succeed("commit_succeed"_sr, 1111.001);
	succeed.attributes.push_back(arena, KeyValueRef("xyz"_sr, "123"_sr));
	two.addEvent(fail).addEvent(succeed);
	ASSERT_EQ(two.events.size(), 2);
	ASSERT(two.events[0].name == "commit_fail"_sr);
	ASSERT(two.events[1].name == "commit_succeed"_sr);
	ASSERT_EQ(two.events[1].time, 1111.001);
	ASSERT_EQ(two.events[0].attributes.size(), 1);
	ASSERT_EQ(two.events[1].attributes.size(), 1);
	co_return Void();
}

TEST_CASE("/flow/Tracing/AddLinks") {
	const std::vector<std::vector<SpanContext>> cases = {
	    {SpanContext(UID(100, 101), 200, TraceFlags::sampled), SpanContext(UID(200, 201), 300, TraceFlags::unsampled),
	     SpanContext(UID(300, 301), 400, TraceFlags::sampled)},
	    {SpanContext(UID(1, 1), 1, TraceFlags::sampled), SpanContext(UID(2, 2), 2, TraceFlags::sampled),
	     SpanContext(UID(3, 3), 3, TraceFlags::sampled)},
	};
	for (const auto& links : cases) {
		Span span(Location{"span_with_links"_sr});
		ASSERT(!span.context.isSampled());
		ASSERT(!span.context.isValid());
		for (const SpanContext& link : links)
			span.addLink(link);
		ASSERT(span.context.isSampled());
		ASSERT(span.context.isValid());
		ASSERT_EQ(span.links.size(), 3);
		for (int i = 0; i < 3; ++i)
			ASSERT(span.links[i] == links[i]);
	}
	co_return Void();
}

// Only started, sampled spans reach the tracer, each exactly once; a moved-from span is empty and
// a span assigned over is exported first.
TEST_CASE("/flow/Tracing/export") {
	TracerScope tracer(TracerKind::log_file);
	TraceEventCapture capture;
	{
		Span unsampled(Location{"unsampled"_sr});
		Span neverStarted;
		Span sampled(Location{"sampled"_sr}, sampledRandomContext());
		Span moved(std::move(sampled));
		Span overwritten(Location{"overwritten"_sr}, sampledRandomContext());
		overwritten = Span(Location{"replacement"_sr}, sampledRandomContext());
		ASSERT_EQ(capture.eventsOfType("TracingSpan").size(), 1u);
	}
	auto spans = capture.eventsOfType("TracingSpan");
	ASSERT_EQ(spans.size(), 3u);
	ASSERT_EQ(TraceEventCapture::field(spans[0], "Location"), "overwritten");
	co_return Void();
}

TEST_CASE("/flow/Tracing/logFileTracer") {
	TracerScope tracer(TracerKind::log_file);
	TraceEventCapture capture;
	{
		Arena arena;
		Span span(Location{"logged"_sr}, sampledRandomContext());
		span.addLink(SpanContext(UID(7, 8), 9, TraceFlags::sampled)).addLink(SpanContext(UID(1, 2), 3));
		span.addAttribute("k"_sr, "v"_sr);
		SpanEventRecord event("e"_sr, 2.5);
		event.attributes.push_back(arena, KeyValueRef("a"_sr, "1"_sr));
		event.attributes.push_back(arena, KeyValueRef("b"_sr, "2"_sr));
		span.addEvent(event);
	}
	std::vector<std::string> types;
	for (const TraceFieldList& event : capture.events())
		types.push_back(TraceEventCapture::field(event, "Type"));
	ASSERT(types == (std::vector<std::string>{"TracingSpanLink", "TracingSpanLink", "TracingSpanTag", "TracingSpanTag",
	                                          "TracingSpanEvent", "TracingSpanEventAttribute",
	                                          "TracingSpanEventAttribute", "TracingSpan"}));
	auto link = capture.eventsOfType("TracingSpanLink")[0];
	ASSERT_EQ(TraceEventCapture::field(link, "TraceID"), "0000000000000007");
	ASSERT_EQ(TraceEventCapture::field(link, "SpanID"), "9");
	// The event's own time follows its name (the leading Time field comes first).
	TraceFieldList spanEvent = capture.eventsOfType("TracingSpanEvent")[0];
	auto name = std::find_if(spanEvent.begin(), spanEvent.end(), [](const auto& pair) { return pair.first == "Name"; });
	ASSERT(name != spanEvent.end() && (name + 1)->first == "Time");
	ASSERT_EQ((name + 1)->second, "2.5");
	co_return Void();
}

TEST_CASE("/flow/Tracing/selectTracer") {
	selectTracer(TracerKind::log_file);
	ITracer* first = &currentTracer();
	selectTracer(TracerKind::log_file);
	ASSERT(&currentTracer() == first);
	selectTracer(TracerKind::none);
	ASSERT(currentTracer().kind() == TracerKind::none);

	ASSERT(tracerKindFromOption("file") == TracerKind::log_file);
	ASSERT(tracerKindFromOption("disabled") == TracerKind::none);
	ASSERT(tracerKindFromOption("network_lossy") == TracerKind::network_lossy);
	int code = 0;
	try {
		tracerKindFromOption("LOG_FILE");
	} catch (Error& e) {
		code = e.code();
	}
	ASSERT_EQ(code, error_code_invalid_option_value);
	co_return Void();
}

// Without a collector the datagrams may still leave; a span with an empty location is sent but
// not counted, and the first report is written at once with every counter 0.
TEST_CASE("/flow/Tracing/udpTracerCounts") {
	TraceEventCapture capture;
	FastUDPTracer tracer;
	{
		Span named(Location{"named"_sr}, sampledRandomContext());
		Span unnamed(Location{""_sr}, sampledRandomContext());
		tracer.exportSpan(named);
		tracer.exportSpan(unnamed);
	}
	ASSERT_EQ(tracer.totalMessageCount(), 1);
	auto reports = capture.eventsOfType("TracingSpanStats");
	ASSERT_EQ(reports.size(), 1u);
	for (const char* counter : {"UnreadyMessages", "FailedMessages", "TotalMessages", "SendError"})
		ASSERT_EQ(TraceEventCapture::field(reports[0], counter), "0");
	co_return Void();
}

// The datagram reaches a collector on the configured address and port as one span message.
TEST_CASE("/flow/Tracing/udpTracerSends") {
	int receiver = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
	sockaddr_in address{};
	address.sin_family = AF_INET;
	address.sin_port = htons(uint16_t(FLOW_KNOBS->TRACING_UDP_LISTENER_PORT));
	inet_pton(AF_INET, FLOW_KNOBS->TRACING_UDP_LISTENER_ADDR.c_str(), &address.sin_addr);
	if (receiver < 0 || bind(receiver, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
		if (receiver >= 0) close(receiver);
		TEST_SKIP("the collector's port is taken on this machine");
	}
	{
		// The socket connects through the event loop: spans before that count as unready.
		FastUDPTracer tracer;
		Span span(Location{"sent_span"_sr}, sampledRandomContext());
		tracer.exportSpan(span);
		ASSERT_EQ(tracer.unreadyMessageCount(), 1);
		bool sent = false;
		for (int attempt = 0; attempt < 200 && !sent; ++attempt) {
			co_await delay(0.005);
			int32_t failed = tracer.failedMessageCount();
			tracer.exportSpan(span);
			sent = tracer.failedMessageCount() == failed;
		}
		ASSERT(sent);
	}
	timeval wait{5, 0};
	setsockopt(receiver, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
	std::vector<uint8_t> datagram(65535); // on the heap: the actor's frame stays small
	ssize_t length = recv(receiver, datagram.data(), datagram.size(), 0);
	close(receiver);
	ASSERT_GT(length, 47);
	ASSERT_EQ(datagram[0], 0x9c);
	ASSERT_EQ(datagram[37], 0xa9);
	ASSERT_EQ(std::string(reinterpret_cast<const char*>(datagram.data() + 38), 9), "sent_span");
	co_return Void();
}
