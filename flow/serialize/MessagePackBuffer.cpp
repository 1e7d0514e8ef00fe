// MessagePack writers and the span layout the span collector reads.
#include "flow/serialize/MessagePackBuffer.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "flow/actor/Assert.h"
#include "flow/net/Network.h"
#include "flow/trace/Trace.h"
#include "flow/trace/Tracing.h"

MessagePackBuffer::MessagePackBuffer(uint64_t capacity)
    : bytes(std::make_unique<uint8_t[]>(capacity)), allocated(capacity) {}

void MessagePackBuffer::grow(uint64_t n) {
	uint64_t grown = allocated;
	do
		grown *= 2;
	while (grown < used + n);
	TraceEvent("MsgpackResizedBuffer").detail("OldSize", allocated).detail("NewSize", grown);
	auto larger = std::make_unique<uint8_t[]>(grown);
	std::memcpy(larger.get(), bytes.get(), used);
	bytes = std::move(larger);
	allocated = grown;
}

void MessagePackBuffer::writeBytes(const uint8_t* source, uint64_t n) {
	ensureSpace(n);
	if (n) std::memcpy(bytes.get() + used, source, n);
	used += n;
}

namespace {

// Sizes beyond what the span layout's size classes hold are warned about (an internal error
// under simulation) and cut, so the collector still reads a well-formed message.
[[gnu::cold, gnu::noinline]] int warnOversized(int count, int limit, const char* type, const char* detail) {
	TraceEvent(SevWarn, type).detail(detail, count);
	if (g_network && g_network->isSimulated())
		throw internalErrorForAssertion("!g_network->isSimulated() || (false)", __FILE__, __LINE__);
	return limit;
}

inline int limitedCount(int count, int limit, const char* type, const char* detail) {
	return count <= limit ? count : warnOversized(count, limit, type, detail);
}

void writeArrayHeader(MessagePackBuffer& buffer, int count) {
	if (count <= 15) {
		buffer.writeByte(uint8_t(0x90 | count));
	} else {
		buffer.writeTypedBigEndian(0xdc, uint64_t(count), 2);
	}
}

template <class List>
void writeMap(MessagePackBuffer& buffer, const List& attributes, const char* warningType, const char* warningDetail) {
	int count = limitedCount(attributes.size(), 15, warningType, warningDetail);
	buffer.writeByte(uint8_t(0x80 | count));
	for (int i = 0; i < count; ++i) {
		writeString(buffer, attributes[i].key);
		writeString(buffer, attributes[i].value);
	}
}

constexpr uint8_t uint8Code = 0xcc;
constexpr uint8_t uint64Code = 0xcf;
constexpr uint8_t float64Code = 0xcb;

} // namespace

void writeTyped64(MessagePackBuffer& buffer, uint64_t value, uint8_t typeCode) {
	buffer.writeTypedBigEndian(typeCode, value, 8);
}

void writeTypedDouble(MessagePackBuffer& buffer, double value, uint8_t typeCode) {
	writeTyped64(buffer, std::bit_cast<uint64_t>(value), typeCode);
}

void writeString(MessagePackBuffer& buffer, const StringRef& text) {
	int n =
	    limitedCount(text.size(), 65535, "MsgpackSerializeString", "Failed to MessagePack encode very large string");
	if (n <= 31) {
		buffer.writeByte(uint8_t(0xa0 | n));
	} else if (n <= 255) {
		buffer.writeTypedBigEndian(0xd9, uint64_t(n), 1);
	} else {
		buffer.writeTypedBigEndian(0xda, uint64_t(n), 2);
	}
	buffer.writeBytes(text.begin(), uint64_t(n));
}

void encodeSpan(const Span& span, MessagePackBuffer& buffer) {
	buffer.writeByte(0x9c);
	writeTyped64(buffer, span.context.traceID.first(), uint64Code);
	writeTyped64(buffer, span.context.traceID.second(), uint64Code);
	writeTyped64(buffer, span.context.spanID, uint64Code);
	writeTyped64(buffer, span.parentContext.spanID, uint64Code);
	writeString(buffer, span.location.name);
	writeTypedDouble(buffer, span.begin, float64Code);
	writeTypedDouble(buffer, span.end, float64Code);
	buffer.writeTypedBigEndian(uint8Code, uint8_t(span.kind), 1);
	buffer.writeTypedBigEndian(uint8Code, uint8_t(span.status), 1);

	int links = limitedCount(span.links.size(), 65535, "TracingSpanSerializeVector",
	                         "Failed to MessagePack encode large vector");
	writeArrayHeader(buffer, links);
	for (int i = 0; i < links; ++i) {
		const SpanContext& link = span.links[i];
		writeTyped64(buffer, link.traceID.first(), uint64Code);
		writeTyped64(buffer, link.traceID.second(), uint64Code);
		writeTyped64(buffer, link.spanID, uint64Code);
	}

	int events = limitedCount(span.events.size(), 65535, "TracingSpanSerializeVector",
	                          "Failed to MessagePack encode large vector");
	writeArrayHeader(buffer, events);
	for (int i = 0; i < events; ++i) {
		const SpanEventRecord& event = span.events[i];
		writeString(buffer, event.name);
		writeTypedDouble(buffer, event.time, float64Code);
		writeMap(buffer, event.attributes, "TracingSpanSerializeVector", "Failed to MessagePack encode large vector");
	}

	writeMap(buffer, span.attributes, "MsgPackSerializeMap", "Failed to MessagePack encode large map");
}
