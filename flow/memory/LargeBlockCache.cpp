// The large-block cache: one free list per size class and thread, linked through the free blocks
// themselves, so that releasing a block never allocates.
#include "flow/memory/LargeBlockCache.h"

#include <bit>
#include <cstdint>
#include <new>

#include "flow/actor/Assert.h"
#include "flow/memory/FastAlloc.h"

namespace LargeBlockCache {
namespace {

// Eight classes per power of two: class sizes are 2^k + i * 2^(k-3).
constexpr int stepsPerOctave = 8;
constexpr int smallestOctave = std::countr_zero(smallestBlock);
constexpr int classCount = (std::countr_zero(largestBlock) - smallestOctave) * stepsPerOctave + 1;

// The class of a block of `bytes`: the smallest class size at least that large.
int classOf(size_t bytes) {
	const int octave = std::bit_width(bytes - 1) - 1;
	const int steps = int(((bytes - 1) >> (octave - 3)) - stepsPerOctave + 1);
	return (octave - smallestOctave) * stepsPerOctave + steps;
}

size_t sizeOfClass(int c) {
	const int octave = smallestOctave + c / stepsPerOctave;
	return (size_t(1) << octave) + size_t(c % stepsPerOctave) * (size_t(1) << (octave - 3));
}

struct FreeBlock {
	FreeBlock* next;
};

struct Cache {
	FreeBlock* lists[classCount] = {};
	size_t cachedBytes = 0;
	// Set once the thread's cache is gone: blocks released later (by static objects at exit)
	// go straight back to the heap.
	bool closed = false;

	~Cache() {
		closed = true;
		for (int c = 0; c < classCount; ++c) {
			while (FreeBlock* block = lists[c]) {
				QVN_UNPOISON_BLOCK(block, sizeOfClass(c));
				lists[c] = block->next;
				::operator delete(block);
			}
		}
	}
};

thread_local Cache cache;

} // namespace

size_t blockSize(size_t bytes) {
	return holds(bytes) ? sizeOfClass(classOf(bytes)) : bytes;
}

void* allocate(size_t bytes) {
	ASSERT(holds(bytes));
	const int c = classOf(bytes);
	const size_t size = sizeOfClass(c);
	if (FreeBlock* block = cache.lists[c]) {
		cache.lists[c] = block->next;
		cache.cachedBytes -= size;
		QVN_UNPOISON_BLOCK(block, size);
		return block;
	}
	return ::operator new(size);
}

void release(void* block, size_t bytes) {
	const int c = classOf(bytes);
	const size_t size = sizeOfClass(c);
	ASSERT(size == bytes);
	if (cache.closed || cache.cachedBytes + size > budget) {
		::operator delete(block);
		return;
	}
	auto* free = static_cast<FreeBlock*>(block);
	free->next = cache.lists[c];
	cache.lists[c] = free;
	cache.cachedBytes += size;
	QVN_POISON_BLOCK(block, size);
}

size_t cachedBytes() {
	return cache.cachedBytes;
}

} // namespace LargeBlockCache
