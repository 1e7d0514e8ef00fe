// The slow paths of the size-class allocator: refills from the pool, magazines from the system,
// the hand-back of a thread's lists at its exit, statistics, sampling traces and debug mode.
#include "flow/memory/FastAlloc.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>

#include "flow/actor/DeterministicRandom.h"
#include "flow/knobs/FlowKnobs.h"
#include "flow/net/Network.h"
#include "flow/platform/Platform.h"
#include "flow/trace/Trace.h"

std::atomic<int64_t> g_hugeArenaMemory{0};

namespace detail {
bool g_active = false;
std::set<void*> g_allocatedSet;
std::set<void*> g_freedSet;
std::vector<std::pair<void*, int32_t>> g_wipedSet;
} // namespace detail

namespace {

template <int Size>
pthread_key_t threadExitKey;

// Runs when a thread that used class Size ends, after its C++ thread-local destructors (which may
// still release blocks). A release after this re-attaches the record and re-arms the key, which
// makes the thread library call this again, so no list is lost or handed back twice.
template <int Size>
void onThreadExit(void* record) {
	FastAllocator<Size>::handBack(*static_cast<typename FastAllocator<Size>::ThreadData*>(record));
}

// New magazines are reported with a probability proportional to their size.
void sampleNewMagazine(int size, int64_t bytes) {
	if (g_allocation_tracing_disabled != 0) return;
	if (double(bytes) / FLOW_KNOBS->FAST_ALLOC_LOGGING_BYTES > nondeterministicRandom()->uniform01()) {
		++g_allocation_tracing_disabled;
		TraceEvent("GetMagazineSample").detail("Size", size).backtrace();
		--g_allocation_tracing_disabled;
	}
}

} // namespace

template <int Size>
typename FastAllocator<Size>::GlobalData& FastAllocator<Size>::pool() {
	// Never destroyed: threads (and static destructors) may release blocks while the process ends.
	static GlobalData* const global = [] {
		pthread_key_create(&threadExitKey<Size>, &onThreadExit<Size>);
		return new GlobalData;
	}();
	return *global;
}

template <int Size>
void FastAllocator<Size>::attach(ThreadData& thr, GlobalData& g) {
	thr = ThreadData{nullptr, 0, nullptr, &g};
	g.activeThreads.fetch_add(1);
}

template <int Size>
void FastAllocator<Size>::attachThread(ThreadData& thr) {
	attach(thr, pool());
	pthread_setspecific(threadExitKey<Size>, &thr);
}

template <int Size>
void FastAllocator<Size>::refill(ThreadData& thr) {
	if (!thr.pool) attachThread(thr);
	ASSERT(thr.count == 0);
	if (thr.alternate) {
		thr.freelist = thr.alternate;
		thr.alternate = nullptr;
		thr.count = magazine_size;
	} else {
		getMagazine(thr);
	}
}

template <int Size>
void FastAllocator<Size>::getMagazine(ThreadData& thr) {
	ASSERT(!thr.freelist && !thr.alternate && thr.count == 0);
	GlobalData& g = *thr.pool;
	std::unique_lock lock(g.mutex);
	if (!g.magazines.empty()) {
		thr.freelist = g.magazines.back();
		g.magazines.pop_back();
		thr.count = magazine_size;
		return;
	}
	if (!g.partialMagazines.empty()) {
		auto [count, list] = g.partialMagazines.back();
		g.partialMagazines.pop_back();
		g.partialMagazineUnallocatedMemory -= int64_t(count) * Size;
		thr.freelist = list;
		thr.count = count;
		return;
	}
	g.totalMemory.fetch_add(magazineBytes);
	lock.unlock();
	// The record is whole again before the trace runs, since tracing may itself allocate.
	thr.freelist = newMagazine();
	thr.count = magazine_size;
	sampleNewMagazine(Size, magazineBytes);
}

template <int Size>
void* FastAllocator<Size>::newMagazine() {
#if defined(__SANITIZE_ADDRESS__)
	// The leak checker does not scan anonymous mappings, so objects referred to only from blocks
	// would look leaked; heap memory is scanned. 131040 bytes round up to a whole page count.
	void* magazine = aligned_alloc(4096, (magazineBytes + 4095) / 4096 * 4096);
	if (!magazine) outOfMemory();
#else
	void* magazine = allocateHugeOrPlainPages(magazineBytes, false, true);
#endif
	auto* bytes = static_cast<uint8_t*>(magazine);
	for (int i = 0; i < magazine_size; ++i) {
		void* next = i + 1 < magazine_size ? bytes + (i + 1) * Size : nullptr;
		*reinterpret_cast<void**>(bytes + i * Size) = next;
		QVN_POISON_BLOCK(bytes + i * Size, Size);
	}
	return magazine;
}

template <int Size>
void FastAllocator<Size>::releaseMagazine(GlobalData& g, void* list) {
	std::lock_guard lock(g.mutex);
	g.magazines.push_back(list);
}

template <int Size>
void FastAllocator<Size>::handBack(ThreadData& thr) {
	if (!thr.pool) return;
	GlobalData& g = *thr.pool;
	{
		std::lock_guard lock(g.mutex);
		if (thr.freelist) {
			int count = thr.count;
			ASSERT_ABORT(count > 0 && count <= magazine_size);
			g.partialMagazines.emplace_back(count, thr.freelist);
			g.partialMagazineUnallocatedMemory += int64_t(count) * Size;
		}
		if (thr.alternate) g.magazines.push_back(thr.alternate);
		g.activeThreads.fetch_sub(1);
	}
	thr = ThreadData{nullptr, 0, nullptr, nullptr};
}

template <int Size>
int64_t FastAllocator<Size>::approximateMemoryUnused(GlobalData& g) {
	std::lock_guard lock(g.mutex);
	return g.partialMagazineUnallocatedMemory + int64_t(g.magazines.size()) * magazineBytes;
}

#define QVN_INSTANTIATE_FAST_ALLOCATOR(n) template class FastAllocator<n>;
QVN_FAST_ALLOC_SIZES(QVN_INSTANTIATE_FAST_ALLOCATOR)
#undef QVN_INSTANTIATE_FAST_ALLOCATOR

int64_t getTotalUnused() {
	int64_t total = 0;
#define QVN_ADD_UNUSED(n) total += FastAllocator<n>::getApproximateMemoryUnused();
	QVN_FAST_ALLOC_SIZES(QVN_ADD_UNUSED)
#undef QVN_ADD_UNUSED
	return total;
}

void detail::HugeArenaTraces::add(const std::string& backtrace, int size, double now, double interval) {
	auto& [count, bytes] = traces[backtrace];
	count += 1;
	bytes += size;
	if (now - lastHugeArenaSample > interval) {
		for (const auto& [text, totals] : traces) {
			TraceEvent("HugeArenaSample")
			    .detail("Count", totals.first)
			    .detail("Size", totals.second)
			    .detail("Backtrace", text);
		}
		lastHugeArenaSample = now;
		traces.clear();
	}
}

void hugeArenaSample(int size) {
	if (!TraceEvent::isNetworkThread()) return;
	// Touched by the network thread only; never destroyed, as blocks may be made during exit.
	static auto* const hugeArenaTraces = new detail::HugeArenaTraces;
	hugeArenaTraces->add(getBacktrace(), size, g_network ? now() : 0.0, FLOW_KNOBS->HUGE_ARENA_LOGGING_INTERVAL);
}

void fastAllocDebugBegin() {
	ASSERT(!detail::g_active);
	ASSERT(detail::g_allocatedSet.empty());
	ASSERT(detail::g_freedSet.empty());
	ASSERT(detail::g_wipedSet.empty());
	detail::g_active = true;
	++g_allocation_tracing_disabled;
}

void* fastAllocDebugAllocate(size_t size) {
	ASSERT_ABORT(detail::g_active);
	void* ptr = new uint8_t[size];
	bool inserted = detail::g_allocatedSet.insert(ptr).second;
	ASSERT_ABORT(inserted);
	return ptr;
}

void fastAllocDebugRelease(void* ptr) {
	ASSERT_ABORT(detail::g_active);
	ASSERT_ABORT(detail::g_allocatedSet.contains(ptr));
	ASSERT_ABORT(!detail::g_freedSet.contains(ptr));
	detail::g_freedSet.insert(ptr);
}

void fastAllocDebugTrackWiped(void* ptr, int32_t size) {
	ASSERT_ABORT(detail::g_active);
	detail::g_wipedSet.emplace_back(ptr, size);
}

const std::vector<std::pair<void*, int32_t>>& fastAllocDebugWipedSet() {
	ASSERT_ABORT(detail::g_active);
	return detail::g_wipedSet;
}

void fastAllocDebugEnd() {
	ASSERT_ABORT(detail::g_active);
	ASSERT_ABORT(detail::g_allocatedSet == detail::g_freedSet);
	--g_allocation_tracing_disabled;
	for (void* ptr : detail::g_allocatedSet)
		delete[] static_cast<uint8_t*>(ptr);
	detail::g_allocatedSet.clear();
	detail::g_freedSet.clear();
	detail::g_wipedSet.clear();
	detail::g_active = false;
}
