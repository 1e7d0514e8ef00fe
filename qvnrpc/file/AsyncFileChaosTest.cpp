// The chaos file by example over an in-memory file: which names it touches, one flipped bit per
// corrupted write with the block reported, injected delays counted, and a cancelled delayed read
// never reaching the file. The fault records are process-wide: each test puts them back.
#include "qvnrpc/file/AsyncFileChaos.h"

#include <bit>
#include <string>

#include "flow/actor/Actor.h"
#include "flow/actor/ErrorCodeOf.h"
#include "flow/actor/GenericActors.h"
#include "flow/net/Network.h"
#include "flow/trace/TraceEventCapture.h"
#include "flow/actor/UnitTest.h"
#include "qvnrpc/file/DiskFailureInjection.h"
#include "support/ScriptedFile.h"

namespace {

// Installs chaos counters and armed records for one test, and takes them away again.
struct ArmedFaults {
	ChaosCounters counters;
	void* savedCounters = g_network->getGlobal(GlobalChaosCounters);

	ArmedFaults() { g_network->setGlobal(GlobalChaosCounters, &counters); }
	~ArmedFaults() {
		g_network->setGlobal(GlobalChaosCounters, savedCounters);
		*BitFlipSettings::instance() = BitFlipSettings();
		*DiskDelayInjector::instance() = DiskDelayInjector();
	}
};

} // namespace

TEST_CASE("/qvnrpc/AsyncFileChaos/corruptsOneBit") {
	ArmedFaults faults;
	BitFlipSettings::instance()->flipPercent = 100;
	struct Case {
		const char* name;
		bool enabled;
	};
	for (Case c :
	     {Case{"/d/storage-1.sqlite", true}, Case{"/d/storage-1.sqlite-wal", false}, Case{"/d/log-1.dat", false}}) {
		auto under = makeReference<ScriptedFile>(c.name, std::string(16384, '\0'));
		Reference<IAsyncFile> chaos(new AsyncFileChaos(under));
		ASSERT_EQ(static_cast<AsyncFileChaos*>(chaos.getPtr())->isEnabled(), c.enabled);
		const std::string data(8192, 'x');
		TraceEventCapture capture;
		Future<Void> written = chaos->write(data.data(), int(data.size()), 4096);
		co_await written;
		ASSERT(data == std::string(8192, 'x'));
		int flippedBits = 0, flippedAt = -1;
		for (int i = 0; i < 8192; ++i) {
			if (int bits = std::popcount(uint8_t(under->contents[size_t(4096 + i)] ^ 'x'))) {
				flippedBits += bits;
				flippedAt = i;
			}
		}
		auto reports = capture.eventsOfType("CorruptedBlock");
		ASSERT_EQ(flippedBits, c.enabled ? 1 : 0);
		ASSERT_EQ(reports.size(), size_t(c.enabled ? 1 : 0));
		if (c.enabled) {
			ASSERT_EQ(TraceEventCapture::field(reports[0], "Block"), std::to_string((4096 + flippedAt) / 4096));
			ASSERT_EQ(TraceEventCapture::field(reports[0], "Filename"), c.name);
		}
	}
	ASSERT_EQ(faults.counters.bitFlips, 1);
	co_return Void();
}

TEST_CASE("/qvnrpc/AsyncFileChaos/delays") {
	ArmedFaults faults;
	auto under = makeReference<ScriptedFile>("/d/storage-2.sqlite", std::string(4096, 'y'));
	Reference<IAsyncFile> chaos(new AsyncFileChaos(under));
	std::string buffer(4096, '\0');
	// Nothing armed: a plain forward, answered at once.
	Future<int> direct = chaos->read(buffer.data(), 4096, 0);
	ASSERT(direct.isReady() && faults.counters.diskDelays == 0);

	DiskDelayInjector::instance()->setDiskFailure(0, 0, 10);
	Future<int> delayed = chaos->read(buffer.data(), 4096, 0);
	ASSERT(!delayed.isReady());
	ASSERT_EQ(co_await delayed, 4096);
	// Dropped during its delay: the read never reaches the file.
	const int readsBefore = under->count('r');
	Future<int> dropped = chaos->read(buffer.data(), 4096, 0);
	dropped = Future<int>();
	Future<Void> sized = success(chaos->size());
	co_await sized;
	ASSERT_EQ(under->count('r'), readsBefore);
	ASSERT_EQ(faults.counters.diskDelays, 3);

	ASSERT(chaos->flush().isReady());
	ASSERT_EQ(errorCodeOf([&] { chaos->readZeroCopy(nullptr, nullptr, 0).get(); }), error_code_io_error);
	co_return Void();
}

TEST_CASE("/qvnrpc/DiskFailureInjection") {
	DiskDelayInjector injector;
	// No interval: no stall; a throttle window ending now: no throttle.
	injector.setDiskFailure(0, 10, 0);
	ASSERT_EQ(injector.stallDelay(), 0.0);
	ASSERT_EQ(injector.throttleDelay(), 0.0);
	// A later, shorter request never shortens the window.
	const double until = injector.stallUntil;
	injector.setDiskFailure(1, 5, 0);
	ASSERT_EQ(injector.stallUntil, until);
	ASSERT(injector.stallLength >= 0.001 && injector.stallLength <= 0.004);
	ASSERT(injector.stallDelay() >= 0 && injector.stallDelay() <= injector.stallLength);
	injector.setDiskFailure(0, 0, 10);
	for (int i = 0; i < 20; ++i) {
		const double d = injector.diskDelay();
		ASSERT(d >= 0.001 && d <= 0.002);
	}
	ChaosCounters counters;
	counters.addDetails(nullptr);
	co_return Void();
}
