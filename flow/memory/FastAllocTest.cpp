// Tests of the size-class allocator: pool statistics from a known empty pool, the free list and
// alternate hysteresis, hand-back at thread exit (also after the thread's record was torn down),
// which class each size takes, alignment, debug mode and the huge-arena sample table.
#include "flow/memory/FastAlloc.h"

#include <pthread.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <malloc.h>
#include <thread>
#include <vector>

#include "flow/trace/Trace.h"
#include "flow/trace/TraceEventCapture.h"
#include "flow/actor/UnitTest.h"
#include "support/ChildProcess.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

#if defined(__SANITIZE_ADDRESS__)
using LeakCheckPause = __lsan::ScopedDisabler;
#else
struct LeakCheckPause {};
#endif

// A pool of its own that, like the process-wide ones, never returns its magazines; the leak
// checker is told so while a fixture lives.
template <int Size>
struct PoolFixture {
	LeakCheckPause pause;
	using Allocator = FastAllocator<Size>;
	typename Allocator::GlobalData& pool = *new typename Allocator::GlobalData;

	typename Allocator::ThreadData attachRecord() {
		typename Allocator::ThreadData thr{};
		Allocator::attach(thr, pool);
		return thr;
	}
	int64_t unused() { return Allocator::approximateMemoryUnused(pool); }
};

template <int Size>
void checkFirstAllocation(int64_t magazineBytes) {
	PoolFixture<Size> fixture;
	auto thr = fixture.attachRecord();
	FastAllocator<Size>::allocateFrom(thr);
	ASSERT_EQ(fixture.pool.totalMemory.load(), magazineBytes);
	ASSERT_EQ(thr.count, FastAllocator<Size>::magazine_size - 1);
	ASSERT_EQ(fixture.unused(), 0);
	ASSERT_EQ(fixture.pool.activeThreads.load(), 1);
}

// Runs `body` on a new thread and waits for the thread to end.
void onNewThread(const std::function<void()>& body) {
	std::thread(body).join();
}

} // namespace

TEST_CASE("/flow/FastAlloc/firstAllocation") {
	checkFirstAllocation<64>(131072);
	checkFirstAllocation<96>(131040);
	ASSERT_EQ(FastAllocator<96>::magazine_size, 1365);
	co_return Void();
}

// Releases fill the free list, then turn it into the alternate; only a second full list reaches
// the pool. Allocation swaps the alternate back in without touching the pool, and refills take
// full lists before partial ones.
TEST_CASE("/flow/FastAlloc/listHysteresis") {
	using Allocator = FastAllocator<64>;
	constexpr int M = Allocator::magazine_size;
	PoolFixture<64> fixture;
	auto source = fixture.attachRecord();
	std::vector<void*> blocks;
	for (int i = 0; i < 2 * M + 1; ++i)
		blocks.push_back(Allocator::allocateFrom(source));
	const int64_t total = fixture.pool.totalMemory.load();

	auto thr = fixture.attachRecord();
	for (int i = 0; i < M; ++i)
		Allocator::releaseTo(thr, blocks[i]);
	ASSERT(thr.count == M && !thr.alternate);
	Allocator::releaseTo(thr, blocks[M]);
	ASSERT(thr.count == 1 && thr.alternate);
	ASSERT_EQ(fixture.unused(), 0);
	for (int i = M + 1; i < 2 * M; ++i)
		Allocator::releaseTo(thr, blocks[i]);
	ASSERT(thr.count == M && thr.alternate);
	ASSERT_EQ(fixture.unused(), 0);
	Allocator::releaseTo(thr, blocks[2 * M]);
	ASSERT_EQ(fixture.unused(), int64_t(M) * 64);

	// Draining the free list swaps in the alternate; no statistic moves.
	for (int i = 0; i < 2; ++i)
		Allocator::allocateFrom(thr);
	ASSERT(thr.count == M - 1 && !thr.alternate);
	ASSERT_EQ(fixture.unused(), int64_t(M) * 64);
	ASSERT_EQ(fixture.pool.totalMemory.load(), total);

	// A thread ending with 5 free blocks and a full alternate leaves a partial entry and a full
	// list; the next refill takes the full list, the one after that the partial entry.
	auto exiting = fixture.attachRecord();
	for (int i = 0; i < M + 5; ++i)
		Allocator::releaseTo(exiting, Allocator::allocateFrom(thr)); // thr refills from the pool
	ASSERT(exiting.count == 5 && exiting.alternate);
	ASSERT_EQ(fixture.unused(), 0);
	const int64_t threadsBefore = fixture.pool.activeThreads.load();
	Allocator::handBack(exiting);
	ASSERT(!exiting.freelist && !exiting.alternate && exiting.count == 0 && !exiting.pool);
	ASSERT_EQ(fixture.pool.activeThreads.load(), threadsBefore - 1);
	ASSERT_EQ(fixture.pool.partialMagazineUnallocatedMemory, 5 * 64);
	ASSERT_EQ(fixture.unused(), int64_t(M) * 64 + 5 * 64);

	auto fresh = fixture.attachRecord();
	Allocator::allocateFrom(fresh);
	ASSERT_EQ(fresh.count, M - 1);
	auto second = fixture.attachRecord();
	Allocator::allocateFrom(second);
	ASSERT_EQ(second.count, 4);
	ASSERT_EQ(fixture.unused(), 0);
	ASSERT_EQ(fixture.pool.totalMemory.load(), total);
	co_return Void();
}

// A real thread hands its lists to the process-wide pool when it ends, including a block it
// releases after its record was handed back (from a thread-exit hook that runs later).
TEST_CASE("/flow/FastAlloc/threadExit") {
	using Allocator = FastAllocator<16384>;
	constexpr int M = Allocator::magazine_size;
	// Blocks the calling thread holds free, in bytes.
	auto heldBytes = [] {
		const auto& thr = Allocator::callingThreadRecord();
		return (int64_t(thr.count) + (thr.alternate ? M : 0)) * 16384;
	};
	const int64_t threads = Allocator::getActiveThreads();
	int64_t unusedAtEnd = 0;
	int64_t held = 0;
	onNewThread([&] {
		std::vector<void*> blocks;
		for (int i = 0; i < 2 * M + 3; ++i)
			blocks.push_back(Allocator::allocate());
		ASSERT_EQ(Allocator::getActiveThreads(), threads + 1);
		for (void* block : blocks)
			Allocator::release(block);
		ASSERT(Allocator::callingThreadRecord().alternate);
		unusedAtEnd = Allocator::getApproximateMemoryUnused();
		held = heldBytes();
	});
	ASSERT_EQ(Allocator::getActiveThreads(), threads);
	ASSERT_EQ(Allocator::getApproximateMemoryUnused() - unusedAtEnd, held);

	// A key created after the allocator's has its destructor run after the hand-back.
	static pthread_key_t lateKey;
	static const bool keyCreated = [] {
		Allocator::getActiveThreads(); // creates the allocator's own key first
		return pthread_key_create(&lateKey, [](void* block) { Allocator::release(block); }) == 0;
	}();
	ASSERT(keyCreated);
	onNewThread([&] {
		pthread_setspecific(lateKey, Allocator::allocate());
		unusedAtEnd = Allocator::getApproximateMemoryUnused();
		held = heldBytes();
	});
	ASSERT_EQ(Allocator::getActiveThreads(), threads);
	ASSERT_EQ(Allocator::getApproximateMemoryUnused() - unusedAtEnd, held + 16384);
	co_return Void();
}

// Which class serves each size, seen from a fresh thread: the class whose thread count rises.
TEST_CASE("/flow/FastAlloc/sizeClasses") {
	struct Object40 : FastAllocated<Object40> {
		char bytes[40];
	};
	struct Object100 : FastAllocated<Object100> {
		char bytes[100];
	};
	struct Object300 : FastAllocated<Object300> {
		char bytes[300];
	};
	struct Case {
		const char* what;
		std::function<void()> allocateAndFree;
		int expectedClass; // 0: a plain heap array
	};
	const Case cases[] = {
	    {"allocateFast(0)", [] { freeFast(0, allocateFast(0)); }, 16},
	    {"allocateFast(16)", [] { freeFast(16, allocateFast(16)); }, 16},
	    {"allocateFast(17)", [] { freeFast(17, allocateFast(17)); }, 32},
	    {"allocateFast(96)", [] { freeFast(96, allocateFast(96)); }, 96},
	    {"allocateFast(256)", [] { freeFast(256, allocateFast(256)); }, 256},
	    {"allocateFast(257)", [] { freeFast(257, allocateFast(257)); }, 0},
	    {"40-byte object", [] { delete new Object40; }, 64},
	    {"100-byte object", [] { delete new Object100; }, 128},
	    {"300-byte object", [] { delete new Object300; }, 0},
	};
	for (const Case& c : cases) {
		std::vector<std::pair<int, int64_t>> raised;
		onNewThread([&] {
			std::vector<std::pair<int, int64_t>> before;
#define QVN_THREADS_BEFORE(n) before.emplace_back(n, FastAllocator<n>::getActiveThreads());
			QVN_FAST_ALLOC_SIZES(QVN_THREADS_BEFORE)
#undef QVN_THREADS_BEFORE
			c.allocateAndFree();
			for (auto [size, count] : before) {
				int64_t now = 0;
#define QVN_THREADS_NOW(n)                                                                                             \
	if (size == n) now = FastAllocator<n>::getActiveThreads();
				QVN_FAST_ALLOC_SIZES(QVN_THREADS_NOW)
#undef QVN_THREADS_NOW
				if (now != count) raised.emplace_back(size, now - count);
			}
		});
		const std::vector<std::pair<int, int64_t>> expected =
		    c.expectedClass ? std::vector<std::pair<int, int64_t>>{{c.expectedClass, 1}}
		                    : std::vector<std::pair<int, int64_t>>{};
		if (raised != expected) printf("%s used the wrong size class\n", c.what);
		ASSERT(raised == expected);
	}
	ASSERT_EQ(nextFastAllocatedSize(1), 16);
	ASSERT_EQ(nextFastAllocatedSize(65), 96);
	ASSERT_EQ(nextFastAllocatedSize(97), 128);
	ASSERT_EQ(nextFastAllocatedSize(16384), 16384);
	co_return Void();
}

TEST_CASE("/flow/FastAlloc/alignment") {
	std::vector<void*> blocks;
	for (int i = 0; i < 40; ++i) {
		void* p = FastAllocator<4096>::allocate();
		ASSERT_EQ(reinterpret_cast<uintptr_t>(p) % 4096, 0u);
		blocks.push_back(p);
	}
	for (void* p : blocks)
		FastAllocator<4096>::release(p);
	co_return Void();
}

TEST_CASE("/flow/FastAlloc/debugMode") {
	// Released blocks keep their bytes until the mode ends; a second begin is refused.
	fastAllocDebugBegin();
	{
		struct DebugScope {
			~DebugScope() { fastAllocDebugEnd(); }
		} scope;
		auto* p = static_cast<uint8_t*>(FastAllocator<64>::allocate());
		std::memset(p, 0xAB, 64);
		FastAllocator<64>::release(p);
		ASSERT_EQ(int(p[63]), 0xAB);
		bool refused = false;
		try {
			fastAllocDebugBegin();
		} catch (Error& e) {
			refused = e.code() == error_code_internal_error;
		}
		ASSERT(refused);
	}

	// Misuse that would corrupt the bookkeeping ends the process with the failed check.
	struct Case {
		const char* report;
		std::function<void()> misuse;
	};
	const Case cases[] = {
	    {"detail::g_allocatedSet == detail::g_freedSet",
	     [] {
		     fastAllocDebugBegin();
		     void* kept = FastAllocator<32>::allocate();
		     FastAllocator<32>::release(FastAllocator<32>::allocate());
		     (void)kept;
		     fastAllocDebugEnd();
	     }},
	    {"!detail::g_freedSet.contains(ptr)",
	     [] {
		     fastAllocDebugBegin();
		     void* p = FastAllocator<32>::allocate();
		     FastAllocator<32>::release(p);
		     FastAllocator<32>::release(p);
	     }},
	};
	for (const Case& c : cases) {
		ChildOutcome outcome = runInChildProcess(c.misuse);
		ASSERT(!outcome.exited && outcome.signal == SIGABRT);
		ASSERT(outcome.stderrText.find(c.report) != std::string::npos);
	}
	co_return Void();
}

// Samples with one backtrace add up until a report is due; a report writes one event per
// backtrace and empties the table.
TEST_CASE("/flow/FastAlloc/hugeArenaTraces") {
	TraceEventCapture capture;
	detail::HugeArenaTraces table;
	table.add("bt", 100, 10.0, 5.0); // first report: the clock is past the interval
	ASSERT(table.empty());
	table.add("bt", 200, 11.0, 5.0);
	table.add("bt", 300, 12.0, 5.0);
	ASSERT(!table.empty());
	table.add("bt", 400, 15.5, 5.0);
	ASSERT(table.empty());
	const auto events = capture.eventsOfType("HugeArenaSample");
	ASSERT_EQ(events.size(), 2u);
	ASSERT_EQ(events[1].valueOf("Count"), std::string("3"));
	ASSERT_EQ(events[1].valueOf("Size"), std::string("900"));
	ASSERT_EQ(events[1].valueOf("Backtrace"), std::string("bt"));

	// Off the network thread nothing is recorded or traced.
	onNewThread([] { hugeArenaSample(1 << 30); });
	ASSERT_EQ(capture.eventsOfType("HugeArenaSample").size(), 2u);
	co_return Void();
}

TEST_CASE("/jemalloc/4k_aligned_usable_size") {
	TEST_SKIP("this build uses the C library's allocator, whose usable sizes are not exact");
}
