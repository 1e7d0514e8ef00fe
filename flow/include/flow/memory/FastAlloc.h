// The per-thread size-class allocator: twelve classes of fixed-size blocks handed out from
// lock-free thread lists backed by a locked pool of magazines, plus allocation by byte size,
// the FastAllocated<T> base class and the debug mode that tests use to inspect released memory.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "flow/actor/Assert.h"

// Under AddressSanitizer a free block is poisoned past its first word, so a use after release is
// reported. The first word, the free-list link, stays readable: the leak checker skips poisoned
// words, and would otherwise lose every magazine reachable only through the free lists.
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define QVN_POISON_BLOCK(p, n)                                                                                         \
	ASAN_POISON_MEMORY_REGION(reinterpret_cast<char*>(p) + sizeof(void*), (n) - sizeof(void*))
#define QVN_UNPOISON_BLOCK(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define QVN_POISON_BLOCK(p, n) ((void)(p), (void)(n))
#define QVN_UNPOISON_BLOCK(p, n) ((void)(p), (void)(n))
#endif

inline constexpr int kFastAllocMagazineBytes = 131072;

// Bytes currently held in arena blocks too large for the size classes.
extern std::atomic<int64_t> g_hugeArenaMemory;

namespace detail {
// Debug mode keeps released memory allocated and unchanged until it ends. Not locked: while it
// is on, one thread alone uses the allocator.
extern bool g_active;
extern std::set<void*> g_allocatedSet;
extern std::set<void*> g_freedSet;
extern std::vector<std::pair<void*, int32_t>> g_wipedSet;
} // namespace detail

void fastAllocDebugBegin();
void fastAllocDebugEnd();
void* fastAllocDebugAllocate(size_t size);
void fastAllocDebugRelease(void* ptr);
void fastAllocDebugTrackWiped(void* ptr, int32_t size);
const std::vector<std::pair<void*, int32_t>>& fastAllocDebugWipedSet();

// Records a huge arena block of `size` bytes in the per-backtrace table reported as
// "HugeArenaSample"; does nothing off the network thread.
void hugeArenaSample(int size);

namespace detail {
// Per-backtrace totals of huge arena blocks, reported and emptied once `interval` seconds have
// passed since the previous report. The clock is a parameter so that tests can drive it.
class HugeArenaTraces {
public:
	void add(const std::string& backtrace, int size, double now, double interval);
	bool empty() const { return traces.empty(); }

private:
	std::map<std::string, std::pair<int32_t, int64_t>> traces; // backtrace -> (count, bytes)
	double lastHugeArenaSample = 0;
};
} // namespace detail

template <int Size>
class FastAllocator {
public:
	static constexpr int magazine_size = kFastAllocMagazineBytes / Size;
	static constexpr int64_t magazineBytes = int64_t(magazine_size) * Size;

	struct GlobalData;

	// One per class in each thread that used the class.
	struct ThreadData {
		void* freelist;
		int32_t count;
		void* alternate;
		GlobalData* pool; // null until the record is counted in a pool's activeThreads
	};

	// The pool of one class, shared by all threads. The process-wide one is never destroyed.
	struct GlobalData {
		std::recursive_mutex mutex;
		std::vector<void*> magazines;
		std::vector<std::pair<int32_t, void*>> partialMagazines;
		std::atomic<int64_t> totalMemory{0};
		int64_t partialMagazineUnallocatedMemory = 0;
		std::atomic<int64_t> activeThreads{0};
	};

	static void* allocate() {
		if (detail::g_active) [[unlikely]]
			return fastAllocDebugAllocate(Size);
		return allocateFrom(threadData);
	}

	static void release(void* ptr) {
		if (detail::g_active) [[unlikely]] {
			fastAllocDebugRelease(ptr);
			return;
		}
		releaseTo(threadData, ptr);
	}

	static int64_t getTotalMemory() { return pool().totalMemory.load(); }
	static int64_t getApproximateMemoryUnused() { return approximateMemoryUnused(pool()); }
	static int64_t getActiveThreads() { return pool().activeThreads.load(); }
	static const ThreadData& callingThreadRecord() { return threadData; }

	// The algorithms over an explicit thread record, so that tests can drive a pool of their own
	// from a known empty state (attach the record first). A record that was never attached is
	// the calling thread's own, and joins the process-wide pool.
	static void* allocateFrom(ThreadData& thr) {
		if (!thr.freelist) [[unlikely]]
			refill(thr);
		void* p = thr.freelist;
		QVN_UNPOISON_BLOCK(p, Size);
		--thr.count;
		thr.freelist = *static_cast<void**>(p);
		ASSERT(!thr.freelist == (thr.count == 0));
		return p;
	}

	static void releaseTo(ThreadData& thr, void* ptr) {
		if (!thr.pool) [[unlikely]]
			attachThread(thr);
		if (thr.count == magazine_size) {
			if (thr.alternate) releaseMagazine(*thr.pool, thr.alternate);
			thr.alternate = thr.freelist;
			thr.freelist = nullptr;
			thr.count = 0;
		} else {
			ASSERT(!thr.freelist == (thr.count == 0));
		}
		*static_cast<void**>(ptr) = thr.freelist;
		QVN_POISON_BLOCK(ptr, Size);
		thr.freelist = ptr;
		++thr.count;
	}

	// Counts an empty record in the pool's activeThreads.
	static void attach(ThreadData& thr, GlobalData& g);
	// What a thread's exit does with its record: both lists go to its pool and the record is
	// detached and empty.
	static void handBack(ThreadData& thr);
	static int64_t approximateMemoryUnused(GlobalData& g);

private:
	static inline thread_local constinit ThreadData threadData{nullptr, 0, nullptr, nullptr};

	static GlobalData& pool();
	static void attachThread(ThreadData& thr);
	static void refill(ThreadData& thr);
	static void getMagazine(ThreadData& thr);
	static void releaseMagazine(GlobalData& g, void* list);
	static void* newMagazine();
};

#define QVN_FAST_ALLOC_SIZES(X) X(16) X(32) X(64) X(96) X(128) X(256) X(512) X(1024) X(2048) X(4096) X(8192) X(16384)
#define QVN_EXTERN_FAST_ALLOCATOR(n) extern template class FastAllocator<n>;
QVN_FAST_ALLOC_SIZES(QVN_EXTERN_FAST_ALLOCATOR)
#undef QVN_EXTERN_FAST_ALLOCATOR

// Sum of the unused bytes of every class, each read under its own lock.
int64_t getTotalUnused();

// The smallest size class of at least `size` bytes (1 to 16384).
constexpr int nextFastAllocatedSize(size_t size) {
	int c = 16;
	while (size_t(c) < size) {
		if (c == 64)
			c = 96;
		else if (c == 96)
			c = 128;
		else
			c *= 2;
	}
	return c;
}

// Allocation by byte size: the classes up to 256 bytes, a plain heap array above.
inline void* allocateFast(int size) {
	if (size <= 16) return FastAllocator<16>::allocate();
	if (size <= 32) return FastAllocator<32>::allocate();
	if (size <= 64) return FastAllocator<64>::allocate();
	if (size <= 96) return FastAllocator<96>::allocate();
	if (size <= 128) return FastAllocator<128>::allocate();
	if (size <= 256) return FastAllocator<256>::allocate();
	return new uint8_t[size];
}

inline void freeFast(int size, void* ptr) {
	if (size <= 16) return FastAllocator<16>::release(ptr);
	if (size <= 32) return FastAllocator<32>::release(ptr);
	if (size <= 64) return FastAllocator<64>::release(ptr);
	if (size <= 96) return FastAllocator<96>::release(ptr);
	if (size <= 128) return FastAllocator<128>::release(ptr);
	if (size <= 256) return FastAllocator<256>::release(ptr);
	delete[] static_cast<uint8_t*>(ptr);
}

// Gives the derived class T its allocation: up to 256 bytes from the classes (64 at least),
// larger objects a plain heap array rounded up to a class size. The size the compiler passes
// (the dynamic type's, for a virtual destructor) decides, so a larger derived class is safe too.
template <class T>
class FastAllocated {
public:
	[[nodiscard]] static void* operator new(size_t size) {
		if (size <= 64) return FastAllocator<64>::allocate();
		if (size <= 96) return FastAllocator<96>::allocate();
		if (size <= 128) return FastAllocator<128>::allocate();
		if (size <= 256) return FastAllocator<256>::allocate();
		return new uint8_t[heapBytes(size)];
	}

	static void operator delete(void* ptr, size_t size) {
		if (size <= 64) return FastAllocator<64>::release(ptr);
		if (size <= 96) return FastAllocator<96>::release(ptr);
		if (size <= 128) return FastAllocator<128>::release(ptr);
		if (size <= 256) return FastAllocator<256>::release(ptr);
		delete[] static_cast<uint8_t*>(ptr);
	}

	// Declaring the allocating forms hides placement new; keep it available.
	static void* operator new(size_t, void* place) noexcept { return place; }
	static void operator delete(void*, void*) noexcept {}

private:
	static constexpr size_t heapBytes(size_t size) { return size <= 16384 ? nextFastAllocatedSize(size) : size; }
};
