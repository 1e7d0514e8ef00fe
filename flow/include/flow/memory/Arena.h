// Arenas: region memory for keys, values and messages. An Arena handle holds one counted
// reference to the newest block of a chain of ArenaBlocks; allocations are never freed one by one,
// and the whole chain goes with the last reference that reaches it.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>

#include "flow/actor/Assert.h"

// Every arena allocation, of whatever type, stays below 2^31-1 bytes (compared unsigned, so a
// negative count fails the same way); this check cannot be switched off.
inline void checkArenaAllocationSize(size_t size) {
	UNSTOPPABLE_ASSERT(size < std::numeric_limits<int>::max());
}

// A block of a chain: a 6-byte header and data (small blocks of 32 or 64 bytes), or a 32-byte
// header followed by data interleaved with 16-byte link records (big blocks, 128 bytes and up).
class ArenaBlock {
public:
	static constexpr int SMALL_HEADER = 6;
	static constexpr int BIG_HEADER = 32;
	static constexpr int LINK_BYTES = 16;
	static constexpr uint8_t BIG_CODE = 254;     // size bits of the size code all ones
	static constexpr int MAX_CLASS_BLOCK = 8192; // larger blocks are huge

	bool isSmall() const { return sizeCode < BIG_CODE; }
	bool hasWipeMark() const { return sizeCode & 1; }
	void setWipeMark() { sizeCode |= 1; }
	int blockSize() const { return isSmall() ? sizeCode >> 1 : bigSize; }
	int usedBytes() const { return isSmall() ? smallUsed : bigUsed; }
	int freeBytes() const { return blockSize() - usedBytes(); }
	uint8_t* getData() { return reinterpret_cast<uint8_t*>(this); }
	uint8_t* nextFreeByte() { return getData() + usedBytes(); }
	int64_t sizeEstimate() const { return isSmall() ? blockSize() : estimate; }

	// Adds n to the used bytes; returns the offset of the bytes taken.
	int takeBytes(int n) {
		if (isSmall()) {
			int offset = smallUsed;
			smallUsed += n;
			return offset;
		}
		int offset = bigUsed;
		bigUsed += n;
		return offset;
	}

	void addReference() { referenceCount.fetch_add(1, std::memory_order_relaxed); }
	void releaseReference() {
		if (referenceCount.fetch_sub(1, std::memory_order_acq_rel) == 1) destroy(this);
	}

	// Makes a block that can take dataSize more bytes and links it with the chain whose head
	// reference is `head`; returns the block to take the bytes from (the new head, or a huge
	// block linked under the unchanged head).
	static ArenaBlock* create(int dataSize, ArenaBlock*& head);
	// Makes the chain of `head` hold a reference on `other`.
	static void keepAlive(ArenaBlock*& head, ArenaBlock* other);
	void addBlockLink(ArenaBlock* other);
	void* addPageAlignedBuffer(uint32_t size);
	// Exact bytes reachable from this block (a block reachable twice counts twice); refreshes the
	// estimates on the way.
	int64_t computeTotalSize();
	// Releases a chain whose count reached 0, without recursion per block.
	static void destroy(ArenaBlock* block);

private:
	std::atomic<int32_t> referenceCount;
	uint8_t sizeCode;  // small: block size * 2 | wipe mark; big: 254 | wipe mark
	uint8_t smallUsed; // small blocks only: used bytes, header included
	// Big blocks only:
	uint32_t bigSize;
	uint32_t bigUsed;
	uint32_t firstLink; // offset of the newest link record, 0 for none
	int64_t estimate;

	// A link record, stored unaligned among the data: an ArenaBlock (size 0; the record holds one
	// reference) or a page-aligned buffer of `size` bytes. `next` is the older record's offset.
	struct Link {
		void* pointer;
		uint32_t size;
		uint32_t next;
	};
	static_assert(sizeof(Link) == LINK_BYTES);
	Link readLink(uint32_t offset) const;
	void addLink(const Link& link);

	static ArenaBlock* createBig(int64_t bytes);
	void wipeUsedBytes();
	void freeBlockMemory();
};
static_assert(sizeof(ArenaBlock) == ArenaBlock::BIG_HEADER);

class Arena {
public:
	Arena() noexcept : impl(nullptr) {}
	explicit Arena(size_t reservedSize);
	Arena(const Arena& other) noexcept : impl(other.impl) {
		if (impl) impl->addReference();
	}
	Arena(Arena&& other) noexcept : impl(other.impl) { other.impl = nullptr; }
	Arena& operator=(const Arena& other) noexcept {
		if (other.impl != impl) {
			if (other.impl) other.impl->addReference();
			ArenaBlock* old = impl;
			impl = other.impl;
			if (old) old->releaseReference();
		}
		return *this;
	}
	Arena& operator=(Arena&& other) noexcept {
		if (other.impl != impl) {
			ArenaBlock* old = impl;
			impl = other.impl;
			other.impl = nullptr;
			if (old) old->releaseReference();
		}
		return *this;
	}
	~Arena() {
		if (impl) impl->releaseReference();
	}

	// `size` fresh, unaligned, uninitialised bytes. With `secure`, the block they come from is
	// zeroed before its memory is given back.
	void* allocate(int size, bool secure = false) {
		checkArenaAllocationSize(size_t(size));
		ArenaBlock* block = impl;
		if (!block || block->freeBytes() < size) block = ArenaBlock::create(size, impl);
		if (secure) block->setWipeMark();
		return block->getData() + block->takeBytes(size);
	}

	// Like allocate, but the bytes start at a multiple of `align` (a power of two), so that typed
	// values in an arena are read at their natural alignment. Padding is taken only when needed.
	void* allocateAligned(int size, size_t align, bool secure = false) {
		checkArenaAllocationSize(size_t(size) + align - 1);
		if (ArenaBlock* block = impl) {
			const int pad = int(-reinterpret_cast<uintptr_t>(block->nextFreeByte()) & (align - 1));
			if (block->freeBytes() >= size + pad) {
				if (secure) block->setWipeMark();
				return block->getData() + block->takeBytes(size + pad) + pad;
			}
		}
		auto address = reinterpret_cast<uintptr_t>(allocate(size + int(align) - 1, secure));
		return reinterpret_cast<void*>((address + align - 1) & ~(align - 1));
	}

	// Keeps the other arena's blocks alive as long as this arena's chain lives.
	void keepAlive(const Arena& other) {
		if (other.impl && other.impl != impl) ArenaBlock::keepAlive(impl, other.impl);
	}

	// A buffer aligned to 4096 bytes, freed with the arena and never wiped.
	void* allocatePageAlignedBuffer(uint32_t size);

	// Bytes reachable from the arena: the head's running estimate, or the exact walk.
	int64_t getSize(bool fastEstimate = false) const;

	// Whether the next `bytes` bytes allocated would directly follow `address`.
	bool canExtendAt(size_t bytes, const void* address) const {
		return impl && size_t(impl->freeBytes()) >= bytes && impl->nextFreeByte() == address;
	}

	bool sameArena(const Arena& other) const { return impl == other.impl; }

private:
	ArenaBlock* impl;
};

// Marks a typed arena allocation whose block is wiped when it is freed.
struct WipeAfterUse {};

// Typed allocation in an arena. The alignment is the largest power of two (up to 16) dividing
// the size, which is at least the alignment of any type of that size.
inline void* allocateTyped(Arena& arena, size_t size, bool secure) {
	checkArenaAllocationSize(size);
	const size_t align = size ? std::min<size_t>(16, size & (~size + 1)) : 1;
	return arena.allocateAligned(int(size), align, secure);
}
[[nodiscard]] inline void* operator new(size_t size, Arena& arena) {
	return allocateTyped(arena, size, false);
}
[[nodiscard]] inline void* operator new[](size_t size, Arena& arena) {
	return allocateTyped(arena, size, false);
}
[[nodiscard]] inline void* operator new(size_t size, Arena& arena, WipeAfterUse) {
	return allocateTyped(arena, size, true);
}
[[nodiscard]] inline void* operator new[](size_t size, Arena& arena, WipeAfterUse) {
	return allocateTyped(arena, size, true);
}
// Only reached when a constructor throws; arena memory is never freed piecemeal.
inline void operator delete(void*, Arena&) noexcept {}
inline void operator delete[](void*, Arena&) noexcept {}
inline void operator delete(void*, Arena&, WipeAfterUse) noexcept {}
inline void operator delete[](void*, Arena&, WipeAfterUse) noexcept {}
