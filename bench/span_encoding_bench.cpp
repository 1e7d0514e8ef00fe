// The span encoder against msgpack-cxx packing the same span into the same 12-element layout, in
// one run (goal: at most 1.0x). Both reuse their buffer across spans, as the UDP tracer does.
#include <benchmark/benchmark.h>

#include <msgpack.hpp>

#include "RatioReporter.h"
#include "flow/memory/Arena.h"
#include "flow/serialize/MessagePackBuffer.h"
#include "flow/trace/Tracing.h"

namespace {

// A typical span: a link, one event with an attribute, and two attributes.
struct SampleSpan {
	Arena arena;
	Span span{Location{"NAPI:getValue"_sr}, SpanContext(UID(100, 101), 1, TraceFlags::sampled)};

	SampleSpan() {
		span.addLink(SpanContext(UID(200, 201), 2, TraceFlags::sampled));
		span.addAttribute("operation"_sr, "grv"_sr);
		SpanEventRecord event("read_version"_sr, 1.5);
		event.attributes.push_back(arena, KeyValueRef("foo"_sr, "bar"_sr));
		span.addEvent(event);
		span.end = span.begin + 0.25;
	}
};

void packString(msgpack::packer<msgpack::sbuffer>& packer, const StringRef& text) {
	packer.pack_str(uint32_t(text.size()));
	packer.pack_str_body(reinterpret_cast<const char*>(text.begin()), uint32_t(text.size()));
}

void BM_EncodeSpan(benchmark::State& state) {
	SampleSpan sample;
	MessagePackBuffer buffer;
	for (auto _ : state) {
		buffer.reset();
		encodeSpan(sample.span, buffer);
		benchmark::DoNotOptimize(buffer.data());
	}
}

void BM_MsgpackCxxSpan(benchmark::State& state) {
	SampleSpan sample;
	const Span& span = sample.span;
	msgpack::sbuffer buffer(1024);
	for (auto _ : state) {
		buffer.clear();
		msgpack::packer<msgpack::sbuffer> packer(buffer);
		packer.pack_array(12);
		packer.pack_fix_uint64(span.context.traceID.first());
		packer.pack_fix_uint64(span.context.traceID.second());
		packer.pack_fix_uint64(span.context.spanID);
		packer.pack_fix_uint64(span.parentContext.spanID);
		packString(packer, span.location.name);
		packer.pack_double(span.begin);
		packer.pack_double(span.end);
		packer.pack_fix_uint8(uint8_t(span.kind));
		packer.pack_fix_uint8(uint8_t(span.status));
		packer.pack_array(uint32_t(span.links.size()));
		for (const SpanContext& link : span.links) {
			packer.pack_fix_uint64(link.traceID.first());
			packer.pack_fix_uint64(link.traceID.second());
			packer.pack_fix_uint64(link.spanID);
		}
		packer.pack_array(uint32_t(span.events.size()));
		for (const SpanEventRecord& event : span.events) {
			packString(packer, event.name);
			packer.pack_double(event.time);
			packer.pack_map(uint32_t(event.attributes.size()));
			for (const KeyValueRef& attribute : event.attributes) {
				packString(packer, attribute.key);
				packString(packer, attribute.value);
			}
		}
		packer.pack_map(uint32_t(span.attributes.size()));
		for (const KeyValueRef& attribute : span.attributes) {
			packString(packer, attribute.key);
			packString(packer, attribute.value);
		}
		benchmark::DoNotOptimize(buffer.data());
	}
}

BENCHMARK(BM_EncodeSpan);
BENCHMARK(BM_MsgpackCxxSpan);

} // namespace

int main(int argc, char** argv) {
	return runBenchmarks(argc, argv,
	                     {
	                         {"Span encoding", "BM_EncodeSpan", "BM_MsgpackCxxSpan", 1.0},
	                     });
}
