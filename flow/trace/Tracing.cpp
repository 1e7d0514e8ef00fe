// Spans: construction, attributes, events and links, and the single export when a span ends.
#include "flow/trace/Tracing.h"

#include <utility>

#include "flow/actor/DeterministicRandom.h"
#include "flow/net/Network.h"
#include "flow/trace/TraceClock.h"
#include "flow/trace/Tracer.h"

namespace {

std::string& spanProcessAddress() {
	static std::string* address = new std::string();
	return *address;
}

// Spans read the network's loop time; before a network exists, the monotonic trace clock.
double spanNow() {
	return g_network ? g_network->now() : monotonicTraceTime();
}

} // namespace

void setSpanProcessAddress(const std::string& address) {
	spanProcessAddress() = address;
}

SpanEventRecord::SpanEventRecord(Arena& arena, const SpanEventRecord& other)
    : name(arena, other.name), time(other.time) {
	attributes.appendCopy(arena, other.attributes.begin(), other.attributes.size());
}

Span::Span(const SpanContext& context, const Location& location, const SpanContext& parentContext,
           std::initializer_list<SpanContext> links)
    : context(context),
      location(location),
      parentContext(parentContext),
      kind(SpanKind::SERVER),
      begin(spanNow()),
      status(SpanStatus::OK) {
	for (const SpanContext& link : links)
		this->links.push_back(arena, link);
	addAttribute("address"_sr, StringRef(spanProcessAddress()));
}

Span::Span(const Location& location, const SpanContext& parentContext, std::initializer_list<SpanContext> links)
    : Span(SpanContext(parentContext.traceID, deterministicRandom()->rawUInt64(), parentContext.m_Flags), location,
           parentContext, links) {}

Span::Span(Span&& other) noexcept {
	takeFrom(other);
}

Span& Span::operator=(Span&& other) noexcept {
	if (this != &other) {
		endAndExport();
		takeFrom(other);
	}
	return *this;
}

Span::~Span() {
	endAndExport();
}

void Span::takeFrom(Span& other) {
	arena = std::move(other.arena);
	context = std::exchange(other.context, SpanContext());
	location = std::exchange(other.location, Location());
	parentContext = std::exchange(other.parentContext, SpanContext());
	kind = std::exchange(other.kind, SpanKind::INTERNAL);
	links = std::exchange(other.links, {});
	begin = std::exchange(other.begin, 0.0);
	end = std::exchange(other.end, 0.0);
	attributes = std::exchange(other.attributes, {});
	events = std::exchange(other.events, {});
	status = std::exchange(other.status, SpanStatus::UNSET);
}

void Span::endAndExport() noexcept {
	if (begin <= 0 || !context.isSampled()) return;
	end = spanNow();
	// Tracers count and report their own failures; nothing may leave a destructor.
	try {
		currentTracer().exportSpan(*this);
	} catch (...) {
	}
}

Span& Span::addAttribute(const StringRef& key, const StringRef& value) {
	attributes.pushBackCopy(arena, KeyValueRef(key, value));
	return *this;
}

Span& Span::addEvent(const SpanEventRecord& event) {
	events.pushBackCopy(arena, event);
	return *this;
}

Span& Span::addLink(const SpanContext& link) {
	links.push_back(arena, link);
	if (context.isSampled() || !link.isSampled()) return *this;
	context.m_Flags = TraceFlags::sampled;
	if (!context.isValid()) {
		context.traceID = deterministicRandom()->randomUID();
		context.spanID = deterministicRandom()->rawUInt64();
	}
	return *this;
}
