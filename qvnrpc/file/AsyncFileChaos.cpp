// The chaos file: delays taken from the disk delay injector, and bit flips in copies of written
// data at the rate of the bit-flip settings.
#include "qvnrpc/file/AsyncFileChaos.h"

#include <cstring>

#include "flow/actor/Actor.h"
#include "flow/memory/Arena.h"
#include "flow/actor/DeterministicRandom.h"
#include "flow/actor/GenericActors.h"
#include "flow/net/Network.h"
#include "flow/trace/Trace.h"
#include "qvnrpc/file/DiskFailureInjection.h"

namespace {

constexpr TaskPriority delayPriority = TaskPriority(7010);
constexpr int64_t corruptionBlockSize = 4096;

template <class Record>
Record* presentRecord(int id) {
	return static_cast<Record*>(g_network->getGlobal(id));
}

// The operation is issued when the delay ends; a cancelled delay issues nothing.
Future<Void> injected(double seconds) {
	return delay(seconds, delayPriority);
}

} // namespace

AsyncFileChaos::AsyncFileChaos(Reference<IAsyncFile> file) : file(std::move(file)) {
	const std::string name = this->file->getFilename();
	enabled = name.find("storage-") != std::string::npos && name.find("sqlite-wal") == std::string::npos;
}

double AsyncFileChaos::injectedDelay() const {
	auto* injector = presentRecord<DiskDelayInjector>(GlobalDiskFailureInjector);
	const double seconds = enabled && injector ? injector->diskDelay() : 0.0;
	auto* counters = presentRecord<ChaosCounters>(GlobalChaosCounters);
	if (seconds > 0 && counters) ++counters->diskDelays;
	return seconds;
}

Future<int> AsyncFileChaos::read(void* data, int length, int64_t offset) {
	const double seconds = injectedDelay();
	if (seconds == 0) return file->read(data, length, offset);
	return mapAsync(injected(seconds),
	                [file = file, data, length, offset](const Void&) { return file->read(data, length, offset); });
}

Future<Void> AsyncFileChaos::write(const void* data, int length, int64_t offset) {
	// The write waits a turn at least, and callers may reuse their buffer once the call returns:
	// the wrapped file gets a copy.
	Arena arena;
	auto* copy = static_cast<uint8_t*>(arena.allocateAligned(length, corruptionBlockSize));
	if (length > 0) std::memcpy(copy, data, size_t(length));
	auto* flips = presentRecord<BitFlipSettings>(GlobalBitFlipper);
	if (enabled && length > 0 && flips && flips->flipPercent > 0 &&
	    deterministicRandom()->uniform01() < flips->flipPercent / 100) {
		const int pos = deterministicRandom()->uniformInt(0, length);
		copy[pos] ^= uint8_t(1 << deterministicRandom()->uniformInt(0, 8));
		TraceEvent("CorruptedBlock")
		    .detail("Filename", file->getFilename())
		    .detail("Block", uint32_t((offset + pos) / corruptionBlockSize))
		    .log();
		if (auto* counters = presentRecord<ChaosCounters>(GlobalChaosCounters)) ++counters->bitFlips;
	}
	return mapAsync(injected(injectedDelay()), [file = file, copy, length, offset, arena](const Void&) {
		return holdWhile(arena, file->write(copy, length, offset));
	});
}

Future<Void> AsyncFileChaos::truncate(int64_t size) {
	const double seconds = injectedDelay();
	if (seconds == 0) return file->truncate(size);
	return mapAsync(injected(seconds), [file = file, size](const Void&) { return file->truncate(size); });
}

Future<Void> AsyncFileChaos::sync() {
	const double seconds = injectedDelay();
	if (seconds == 0) return file->sync();
	return mapAsync(injected(seconds), [file = file](const Void&) { return file->sync(); });
}

Future<int64_t> AsyncFileChaos::size() const {
	const double seconds = injectedDelay();
	if (seconds == 0) return file->size();
	return mapAsync(injected(seconds), [file = file](const Void&) { return file->size(); });
}
