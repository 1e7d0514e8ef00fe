// The span's MessagePack layout at its byte offsets, read back with msgpack-cxx, and the size
// classes and buffer growth at their boundaries.
#include "flow/serialize/MessagePackBuffer.h"

#include <cstring>
#include <msgpack.hpp>

#include "flow/actor/Assert.h"
#include "flow/trace/TraceEventCapture.h"
#include "flow/trace/Tracing.h"
#include "flow/actor/UnitTest.h"

namespace {

uint64_t readUint64(const MessagePackBuffer& buffer, int offset) {
	return readBigEndian<uint64_t>(buffer.data() + offset);
}

double readDouble(const MessagePackBuffer& buffer, int offset) {
	uint64_t bits = readUint64(buffer, offset);
	double value;
	std::memcpy(&value, &bits, sizeof(value));
	return value;
}

// One MessagePack object starting at the offset.
msgpack::object_handle decodeAt(const MessagePackBuffer& buffer, size_t offset) {
	return msgpack::unpack(reinterpret_cast<const char*>(buffer.data()), buffer.size(), offset);
}

std::string asString(const msgpack::object& object) {
	return object.as<std::string>();
}

} // namespace

TEST_CASE("/flow/Tracing/FastUDPMessagePackEncoding") {
	MessagePackBuffer buffer;
	const uint8_t* bytes = buffer.data();
	SpanContext parent(UID(100, 101), 1, TraceFlags::sampled);

	{
		Span span(Location{"encoded_span"_sr}, parent);
		span.addLink(SpanContext(UID(200, 201), 2, TraceFlags::sampled));
		encodeSpan(span, buffer);
		bytes = buffer.data();
		ASSERT_EQ(bytes[0], 0x9c);
		ASSERT_EQ(bytes[1], 0xcf);
		ASSERT_EQ(readUint64(buffer, 2), 100u);
		ASSERT_EQ(bytes[10], 0xcf);
		ASSERT_EQ(readUint64(buffer, 11), 101u);
		ASSERT_EQ(bytes[19], 0xcf);
		ASSERT_EQ(readUint64(buffer, 20), span.context.spanID);
		ASSERT_EQ(bytes[28], 0xcf);
		ASSERT_EQ(readUint64(buffer, 29), 1u);
		ASSERT_EQ(bytes[37], 0xac);
		ASSERT_EQ(std::string(reinterpret_cast<const char*>(bytes + 38), 12), "encoded_span");
		ASSERT_EQ(bytes[50], 0xcb);
		ASSERT_EQ(readDouble(buffer, 51), span.begin);
		ASSERT_EQ(bytes[59], 0xcb);
		ASSERT_EQ(readDouble(buffer, 60), 0.0);
		ASSERT_EQ(bytes[68], 0xcc);
		ASSERT_EQ(bytes[69], 2);
		ASSERT_EQ(bytes[70], 0xcc);
		ASSERT_EQ(bytes[71], 1);
		ASSERT_EQ(bytes[72], 0x91);
		ASSERT_EQ(bytes[73], 0xcf);
		ASSERT_EQ(readUint64(buffer, 74), 200u);
		ASSERT_EQ(bytes[82], 0xcf);
		ASSERT_EQ(readUint64(buffer, 83), 201u);
		ASSERT_EQ(bytes[91], 0xcf);
		ASSERT_EQ(readUint64(buffer, 92), 2u);
		ASSERT_EQ(bytes[100], 0x90);
		ASSERT_EQ(bytes[101], 0x81);
		ASSERT_EQ(bytes[102], 0xa7);

		// Links are flattened after their header, so the parts are read one by one.
		ASSERT_EQ(asString(decodeAt(buffer, 37).get()), "encoded_span");
		msgpack::object_handle attributes = decodeAt(buffer, 101);
		ASSERT_EQ(attributes.get().via.map.size, 1u);
		ASSERT_EQ(asString(attributes.get().via.map.ptr[0].key), "address");
	}
	buffer.reset();
	{
		Arena arena;
		Span span(Location{"encoded_span_3"_sr});
		span.addAttribute("operation"_sr, "grv"_sr);
		span.addLink(SpanContext(UID(300, 301), 400, TraceFlags::sampled));
		SpanEventRecord event("event1"_sr, 100.101);
		event.attributes.push_back(arena, KeyValueRef("foo"_sr, "bar"_sr));
		span.addEvent(event);
		encodeSpan(span, buffer);
		bytes = buffer.data();
		ASSERT_EQ(bytes[0], 0x9c);
		ASSERT_EQ(bytes[37], 0xae);
		ASSERT_EQ(bytes[52], 0xcb);
		ASSERT_EQ(bytes[61], 0xcb);
		ASSERT_EQ(bytes[70], 0xcc);
		ASSERT_EQ(bytes[71], 2);
		ASSERT_EQ(bytes[72], 0xcc);
		ASSERT_EQ(bytes[73], 1);
		ASSERT_EQ(bytes[74], 0x91);
		ASSERT_EQ(bytes[75], 0xcf);
		ASSERT_EQ(readUint64(buffer, 76), 300u);
		ASSERT_EQ(bytes[84], 0xcf);
		ASSERT_EQ(readUint64(buffer, 85), 301u);
		ASSERT_EQ(bytes[93], 0xcf);
		ASSERT_EQ(readUint64(buffer, 94), 400u);
		ASSERT_EQ(bytes[102], 0x91);
		ASSERT_EQ(bytes[103], 0xa6);
		ASSERT_EQ(bytes[110], 0xcb);
		ASSERT_EQ(readDouble(buffer, 111), 100.101);
		ASSERT_EQ(bytes[119], 0x81);
		ASSERT_EQ(bytes[120], 0xa3);
		ASSERT_EQ(bytes[124], 0xa3);
		ASSERT_EQ(bytes[128], 0x82);

		msgpack::object_handle decoded = decodeAt(buffer, 128);
		msgpack::object_map attributes = decoded.get().via.map;
		ASSERT_EQ(attributes.size, 2u);
		ASSERT_EQ(asString(attributes.ptr[0].key), "address");
		ASSERT_EQ(asString(attributes.ptr[1].key), "operation");
		ASSERT_EQ(asString(attributes.ptr[1].val), "grv");
	}
	buffer.reset();
	{
		std::string location(400, 'x');
		Span span(Location{StringRef(location)}, parent);
		encodeSpan(span, buffer);
		bytes = buffer.data();
		ASSERT_EQ(bytes[0], 0x9c);
		ASSERT_EQ(bytes[37], 0xda);
		ASSERT_EQ(bytes[38], 0x01);
		ASSERT_EQ(bytes[39], 0x90);
		ASSERT_EQ(std::string(reinterpret_cast<const char*>(bytes + 40), 400), location);
		ASSERT_EQ(asString(decodeAt(buffer, 37).get()), location);
	}
	co_return Void();
}

TEST_CASE("/flow/Tracing/MessagePackSizeClasses") {
	const std::pair<int, std::vector<uint8_t>> strings[] = {
	    {31, {0xbf}}, {32, {0xd9, 0x20}}, {255, {0xd9, 0xff}}, {256, {0xda, 0x01, 0x00}}, {65535, {0xda, 0xff, 0xff}},
	};
	for (const auto& [length, header] : strings) {
		MessagePackBuffer buffer;
		std::string text(length, 's');
		writeString(buffer, StringRef(text));
		ASSERT_EQ(buffer.size(), header.size() + length);
		ASSERT(std::equal(header.begin(), header.end(), buffer.data()));
	}
	{
		TraceEventCapture capture;
		MessagePackBuffer buffer;
		std::string text(65536, 's');
		writeString(buffer, StringRef(text));
		ASSERT_EQ(capture.eventsOfType("MsgpackSerializeString").size(), 1u);
	}

	auto linksHeader = [](int count) {
		Span span(Location{"l"_sr});
		for (int i = 0; i < count; ++i)
			span.addLink(SpanContext(UID(1, 1), 1));
		MessagePackBuffer buffer;
		encodeSpan(span, buffer);
		// With a 1-byte location the links header is at 60 + 1.
		return std::vector<uint8_t>(buffer.data() + 61, buffer.data() + 64);
	};
	ASSERT_EQ(linksHeader(15)[0], 0x9f);
	ASSERT(linksHeader(16) == (std::vector<uint8_t>{0xdc, 0x00, 0x10}));

	auto attributeEvents = [](int count) {
		TraceEventCapture capture;
		Span span(Location{"l"_sr});
		std::vector<std::string> keys;
		for (int i = 1; i < count; ++i)
			span.addAttribute(StringRef(keys.emplace_back(std::to_string(i))), "v"_sr);
		MessagePackBuffer buffer;
		encodeSpan(span, buffer);
		return capture.eventsOfType("MsgPackSerializeMap").size();
	};
	ASSERT_EQ(attributeEvents(15), 0u);
	ASSERT_EQ(attributeEvents(16), 1u);
	co_return Void();
}

TEST_CASE("/flow/Tracing/MessagePackBufferGrowth") {
	const std::pair<uint64_t, uint64_t> cases[] = {{1024, 1024}, {1025, 2048}, {5000, 8192}};
	for (const auto& [appended, capacity] : cases) {
		TraceEventCapture capture;
		MessagePackBuffer buffer;
		std::vector<uint8_t> bytes(appended, 7);
		buffer.writeBytes(bytes.data(), bytes.size());
		ASSERT_EQ(buffer.capacity(), capacity);
		ASSERT_EQ(buffer.size(), appended);
		auto grown = capture.eventsOfType("MsgpackResizedBuffer");
		ASSERT_EQ(grown.size(), capacity == 1024 ? 0u : 1u);
		if (!grown.empty()) {
			ASSERT_EQ(TraceEventCapture::field(grown[0], "OldSize"), "1024");
			ASSERT_EQ(TraceEventCapture::field(grown[0], "NewSize"), std::to_string(capacity));
		}
	}
	co_return Void();
}
