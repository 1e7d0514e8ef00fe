// A per-thread cache of large memory blocks (64 KiB to 8 MiB), so that buffers made for one large
// message and released soon after are reused instead of being handed back to the kernel and
// faulted in again page by page. Sizes are rounded up to eight classes per power of two.
#pragma once

#include <cstddef>

namespace LargeBlockCache {

inline constexpr size_t smallestBlock = size_t(64) << 10;
inline constexpr size_t largestBlock = size_t(8) << 20;
// Free blocks kept per thread, in bytes; blocks released beyond it go back to the heap.
inline constexpr size_t budget = size_t(32) << 20;

// Whether blocks of `bytes` come from the cache.
constexpr bool holds(size_t bytes) {
	return bytes >= smallestBlock && bytes <= largestBlock;
}

// The size a block of at least `bytes` really gets: the class size when the cache holds it.
size_t blockSize(size_t bytes);

// A block of exactly blockSize(bytes) bytes, which holds(bytes) must accept.
void* allocate(size_t bytes);
// Gives back a block from allocate, with the size it was allocated with.
void release(void* block, size_t bytes);
// Bytes of free blocks this thread keeps.
size_t cachedBytes();

} // namespace LargeBlockCache
