// Packet framing and cutting against the bytes' bare minimum, in one run: a message of 4 KiB,
// 64 KiB or 1 MiB framed into a peer's outgoing buffers (object form, header, XXH3 checksum) and
// cut off again as a received frame (header checks, XXH3 checksum again) against the same two
// passes done bare: a memcpy of the bytes with an XXH3 over the copy (the sender's part) and a
// second XXH3 over it (the receiver's part). Goal: at least 0.5x the throughput, i.e. at most
// 2.0x the time.
#include <benchmark/benchmark.h>

// The same dispatching XXH3 as the transport uses.
#include <xxh_x86dispatch.h>

#include <cstring>
#include <string>

#include "RatioReporter.h"
#include "flow/actor/Assert.h"
#include "flow/serialize/ObjectSerializer.h"
#include "qvnrpc/transport/PacketFrame.h"
#include "support/BlobMessage.h"

namespace {

const ProtocolVersion version(0x0E7A00B073000000ULL);
const NetworkAddress peer(IPAddress(0x7F000001), 4500);

void BM_FrameAndCut(benchmark::State& state) {
	const std::string content(size_t(state.range(0)), 'x');
	const BlobMessage blob{StringRef(content)};
	const SerializeSource<BlobMessage> source(blob);
	const UID token(0x1235, 0x42);
	// A peer's queue lives as long as the peer: frames follow each other in its buffers, and a
	// buffer is let go once it is full (here instead of once it is sent).
	UnsentPacketQueue queue;
	for (auto _ : state) {
		const FramedPacket framed = writeFrame(queue, token, source, false, false, version, peer);
		queue.unsent_last = framed.lastBuffer;
		const PacketBuffer* last = framed.lastBuffer;
		const int64_t frameSize = framed.length + frameHeaderSize(false);
		// A frame that straddled two buffers arrives in one piece all the same.
		std::string straddled;
		const uint8_t* end = last->data() + last->bytes_written;
		const uint8_t* begin = end - frameSize;
		if (last->bytes_written < frameSize) {
			const PacketBuffer* previous = queue.unsent_first;
			while (previous->next != last)
				previous = previous->next;
			const int64_t head = frameSize - last->bytes_written;
			straddled.append(reinterpret_cast<const char*>(previous->data() + previous->bytes_written - head),
			                 size_t(head));
			straddled.append(reinterpret_cast<const char*>(last->data()), size_t(last->bytes_written));
			begin = reinterpret_cast<const uint8_t*>(straddled.data());
			end = begin + straddled.size();
		}
		const Optional<CutFrame> cut = cutFrame(begin, end, false, peer);
		ASSERT(cut.present() && cut.get().token == token);
		benchmark::DoNotOptimize(cut.get().payload);
		if (last->bytesUnwritten() < frameSize) queue.discardAll();
	}
	state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_FrameAndCut)->Arg(4096)->Arg(65536)->Arg(1 << 20);

void BM_MemcpyAndHashTwice(benchmark::State& state) {
	const std::string content(size_t(state.range(0)), 'x');
	std::string copy(content.size(), '\0');
	for (auto _ : state) {
		std::memcpy(copy.data(), content.data(), content.size());
		benchmark::DoNotOptimize(XXH3_64bits(copy.data(), copy.size()));
		benchmark::ClobberMemory();
		benchmark::DoNotOptimize(XXH3_64bits(copy.data(), copy.size()));
		benchmark::ClobberMemory();
	}
	state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_MemcpyAndHashTwice)->Arg(4096)->Arg(65536)->Arg(1 << 20);

} // namespace

int main(int argc, char** argv) {
	return runBenchmarks(
	    argc, argv,
	    {
	        {"Framing and cutting 4 KiB", "BM_FrameAndCut/4096", "BM_MemcpyAndHashTwice/4096", 2.0},
	        {"Framing and cutting 64 KiB", "BM_FrameAndCut/65536", "BM_MemcpyAndHashTwice/65536", 2.0},
	        {"Framing and cutting 1 MiB", "BM_FrameAndCut/1048576", "BM_MemcpyAndHashTwice/1048576", 2.0},
	    });
}
