// Spans of distributed tracing: one timed operation with its identity (trace id, span id, sampled
// flag), its parent, and the attributes, events and links gathered while it ran. A span is made,
// changed and ended on the network thread; when it ends started and sampled it is exported once
// to the process's current tracer, which drops it, writes it as trace events or sends it over UDP.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "flow/memory/Arena.h"
#include "flow/memory/KeyValueRef.h"
#include "flow/memory/SmallVectorRef.h"
#include "flow/memory/StringRef.h"
#include "flow/serialize/Serializer.h"
#include "flow/util/UID.h"

enum class TraceFlags : uint8_t { unsampled = 0, sampled = 1 };

struct SpanContext {
	UID traceID;
	uint64_t spanID = 0;
	TraceFlags m_Flags = TraceFlags::unsampled;

	SpanContext() = default;
	SpanContext(UID traceID, uint64_t spanID, TraceFlags flags = TraceFlags::unsampled)
	    : traceID(traceID), spanID(spanID), m_Flags(flags) {}

	bool isSampled() const { return (uint8_t(m_Flags) & uint8_t(TraceFlags::sampled)) != 0; }
	bool isValid() const { return traceID.first() != 0 && traceID.second() != 0 && spanID != 0; }
	bool operator==(const SpanContext&) const = default;

	// In messages a table of the three fields; an absent table reads as all zero.
	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, traceID, spanID, m_Flags);
	}
};

// Inside a message: a table of the trace id (inline), the span id and the flags.
template <>
struct SerializeTraits<SpanContext> {
	template <class Ar>
	static void serialize(Ar& ar, SpanContext& context) {
		serializer(ar, context.traceID, context.spanID, context.m_Flags);
	}
};

// The code location that names a span; its bytes are a literal or live in the span's arena.
struct Location {
	StringRef name;
};

enum class SpanKind : uint8_t { INTERNAL = 0, CLIENT = 1, SERVER = 2, PRODUCER = 3, CONSUMER = 4 };
enum class SpanStatus : uint8_t { UNSET = 0, OK = 1, ERR = 2 };

struct SpanEventRecord {
	StringRef name;
	double time = 0;
	SmallVectorRef<KeyValueRef, 1> attributes;

	SpanEventRecord() = default;
	SpanEventRecord(StringRef name, double time) : name(name), time(time) {}
	// A deep copy: name and attribute bytes are copied into the arena.
	SpanEventRecord(Arena& arena, const SpanEventRecord& other);
};

class Span {
public:
	Span() = default;
	Span(const SpanContext& context, const Location& location, const SpanContext& parentContext = SpanContext(),
	     std::initializer_list<SpanContext> links = {});
	// A child of the parent: its trace id and flags with a fresh random span id. Without a parent
	// the span is neither valid nor sampled until a sampled link makes it so.
	explicit Span(const Location& location, const SpanContext& parentContext = SpanContext(),
	              std::initializer_list<SpanContext> links = {});
	Span(Span&& other) noexcept;
	// Ends (and exports) this span first, then takes the other's place.
	Span& operator=(Span&& other) noexcept;
	~Span();

	Span& addAttribute(const StringRef& key, const StringRef& value);
	Span& addEvent(const SpanEventRecord& event);
	// A sampled link makes an unsampled span sampled, giving it a fresh identity when invalid.
	Span& addLink(const SpanContext& link);

	Arena arena;
	SpanContext context;
	Location location;
	SpanContext parentContext;
	SpanKind kind = SpanKind::INTERNAL;
	SmallVectorRef<SpanContext, 1> links;
	double begin = 0;
	double end = 0;
	SmallVectorRef<KeyValueRef, 1> attributes;
	SmallVectorRef<SpanEventRecord, 1> events;
	SpanStatus status = SpanStatus::UNSET;

private:
	void endAndExport() noexcept;
	void takeFrom(Span& other);
};

// The text every new span carries as its "address" attribute: the process's own network address
// as the message transport holds it, empty until the transport has one.
void setSpanProcessAddress(const std::string& address);
