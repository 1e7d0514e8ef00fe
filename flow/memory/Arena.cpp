// Arena blocks: creation and the growth rule, links to other chains and page-aligned buffers,
// size accounting, and the iterative release of a chain with the wiping of secure blocks.
#include "flow/memory/Arena.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "flow/actor/DeterministicRandom.h"
#include "flow/memory/FastAlloc.h"
#include "flow/knobs/FlowKnobs.h"
#include "flow/memory/LargeBlockCache.h"
#include "flow/platform/Platform.h"
#include "flow/memory/SmallVectorRef.h"
#include "flow/trace/Trace.h"

namespace {

constexpr int SMALL_BLOCK_32_DATA = 32 - ArenaBlock::SMALL_HEADER; // 26
constexpr int SMALL_BLOCK_64_DATA = 64 - ArenaBlock::SMALL_HEADER; // 58
constexpr int BIG_CLASSES[] = {128, 256, 512, 1024, 2048, 4096, 8192};

void* allocateBlockMemory(int64_t bytes) {
	if (bytes == 128) return FastAllocator<128>::allocate();
	if (bytes == 256) return FastAllocator<256>::allocate();
	if (detail::g_active) return fastAllocDebugAllocate(bytes);
	if (LargeBlockCache::holds(size_t(bytes))) return LargeBlockCache::allocate(size_t(bytes));
	return new uint8_t[bytes];
}

void sampleHugeBlock(int64_t bytes) {
	if (g_allocation_tracing_disabled != 0) return;
	if (double(bytes) / FLOW_KNOBS->HUGE_ARENA_LOGGING_BYTES > nondeterministicRandom()->uniform01()) {
		++g_allocation_tracing_disabled;
		hugeArenaSample(int(bytes));
		--g_allocation_tracing_disabled;
	}
}

} // namespace

Arena::Arena(size_t reservedSize) : impl(nullptr) {
	UNSTOPPABLE_ASSERT(reservedSize < std::numeric_limits<int>::max());
	if (reservedSize) ArenaBlock::create(int(reservedSize), impl);
}

void* Arena::allocatePageAlignedBuffer(uint32_t size) {
	if (!impl || impl->isSmall() || impl->freeBytes() <= ArenaBlock::LINK_BYTES - 1) ArenaBlock::create(64, impl);
	return impl->addPageAlignedBuffer(size);
}

int64_t Arena::getSize(bool fastEstimate) const {
	if (!impl) return 0;
	return fastEstimate ? impl->sizeEstimate() : impl->computeTotalSize();
}

ArenaBlock::Link ArenaBlock::readLink(uint32_t offset) const {
	Link link;
	std::memcpy(&link, reinterpret_cast<const uint8_t*>(this) + offset, sizeof(link));
	return link;
}

void ArenaBlock::addLink(const Link& link) {
	std::memcpy(getData() + bigUsed, &link, sizeof(link));
	firstLink = bigUsed;
	bigUsed += LINK_BYTES;
}

void ArenaBlock::addBlockLink(ArenaBlock* other) {
	addLink({other, 0, firstLink});
	estimate += other->sizeEstimate();
}

void* ArenaBlock::addPageAlignedBuffer(uint32_t size) {
	// A zero size would read back as a block link, so an empty buffer is recorded as one byte.
	size = std::max<uint32_t>(size, 1);
	void* buffer = nullptr;
	if (posix_memalign(&buffer, 4096, size) != 0 || !buffer) outOfMemory();
	addLink({buffer, size, firstLink});
	estimate += size;
	return buffer;
}

ArenaBlock* ArenaBlock::createBig(int64_t bytes) {
	if (!detail::g_active) bytes = int64_t(LargeBlockCache::blockSize(size_t(bytes)));
	auto* block = static_cast<ArenaBlock*>(allocateBlockMemory(bytes));
	new (block) ArenaBlock;
	block->sizeCode = BIG_CODE;
	block->smallUsed = 127;
	block->bigSize = uint32_t(bytes);
	block->bigUsed = BIG_HEADER;
	block->firstLink = 0;
	block->estimate = bytes;
	return block;
}

ArenaBlock* ArenaBlock::create(int dataSize, ArenaBlock*& head) {
	if (!head && dataSize <= SMALL_BLOCK_64_DATA) {
		bool tiny = dataSize <= SMALL_BLOCK_32_DATA;
		auto* block = static_cast<ArenaBlock*>(tiny ? FastAllocator<32>::allocate() : FastAllocator<64>::allocate());
		new (block) ArenaBlock;
		block->sizeCode = tiny ? 64 : 128;
		block->smallUsed = SMALL_HEADER;
		block->referenceCount.store(1);
		head = block;
		return block;
	}

	const int64_t req = int64_t(dataSize) + BIG_HEADER + (head ? LINK_BYTES : 0);
	ArenaBlock* block;
	if (req > MAX_CLASS_BLOCK) {
		block = createBig(req);
	} else {
		int64_t target = req > 2048 ? 4 * req : MAX_CLASS_BLOCK;
		target = std::min<int64_t>(target, head ? 2 * int64_t(head->blockSize()) : 0);
		const int64_t size = std::max(req, target);
		if (size > MAX_CLASS_BLOCK) {
			block = createBig(size);
		} else {
			block = createBig(
			    *std::find_if(std::begin(BIG_CLASSES), std::end(BIG_CLASSES), [size](int c) { return c >= size; }));
		}
	}

	if (block->bigSize > MAX_CLASS_BLOCK) {
		sampleHugeBlock(block->bigSize);
		g_hugeArenaMemory.fetch_add(block->bigSize);
		// Keep filling the head's free space when it is worth more than what the huge block
		// has left over after this request.
		if (head && !head->isSmall() && int64_t(head->freeBytes()) >= int64_t(block->bigSize) - dataSize) {
			block->referenceCount.store(1);
			head->addBlockLink(block);
			return block;
		}
	}

	// The arena's reference on the old head moves into the new head's link record.
	if (head) block->addBlockLink(head);
	block->referenceCount.store(1);
	head = block;
	return block;
}

void ArenaBlock::keepAlive(ArenaBlock*& head, ArenaBlock* other) {
	other->addReference();
	if (!head || head->isSmall() || head->freeBytes() <= LINK_BYTES - 1) {
		create(64, head);
	} else {
		ArenaBlock* self = head;
		ASSERT(self->getData() != other->getData());
	}
	head->addBlockLink(other);
}

int64_t ArenaBlock::computeTotalSize() {
	// A post-order walk with an explicit stack, so that a long chain cannot exhaust the call stack.
	struct Frame {
		ArenaBlock* block;
		uint32_t nextLink;
	};
	if (isSmall()) return blockSize();
	estimate = bigSize;
	std::vector<Frame> stack{{this, firstLink}};
	int64_t childTotal = 0;
	bool childDone = false;
	while (!stack.empty()) {
		Frame& frame = stack.back();
		ArenaBlock* block = frame.block;
		if (childDone) {
			block->estimate += childTotal;
			childDone = false;
		}
		if (frame.nextLink) {
			Link link = block->readLink(frame.nextLink);
			frame.nextLink = link.next;
			if (link.size) {
				block->estimate += link.size;
				continue;
			}
			auto* linked = static_cast<ArenaBlock*>(link.pointer);
			if (linked->isSmall()) {
				block->estimate += linked->blockSize();
				continue;
			}
			linked->estimate = linked->bigSize;
			stack.push_back({linked, linked->firstLink});
			continue;
		}
		childTotal = block->estimate;
		childDone = true;
		stack.pop_back();
	}
	return estimate;
}

void ArenaBlock::destroy(ArenaBlock* block) {
	Arena workArena;
	SmallVectorRef<ArenaBlock*, 1> stack;
	stack.push_back(workArena, block);
	while (!stack.empty()) {
		ArenaBlock* b = stack.back();
		stack.pop_back();
		if (!b->isSmall()) {
			for (uint32_t offset = b->firstLink; offset;) {
				Link link = b->readLink(offset);
				offset = link.next;
				if (link.size) {
					free(link.pointer);
					continue;
				}
				auto* linked = static_cast<ArenaBlock*>(link.pointer);
				if (linked->referenceCount.fetch_sub(1, std::memory_order_acq_rel) == 1)
					stack.push_back(workArena, linked);
			}
		}
		b->freeBlockMemory();
	}
}

void ArenaBlock::wipeUsedBytes() {
	if (isSmall())
		std::memset(getData() + SMALL_HEADER, 0, smallUsed - SMALL_HEADER);
	else
		std::memset(getData() + BIG_HEADER, 0, bigUsed - BIG_HEADER);
}

void ArenaBlock::freeBlockMemory() {
	if (hasWipeMark()) wipeUsedBytes();
	if (isSmall()) {
		if (blockSize() == 32)
			FastAllocator<32>::release(this);
		else
			FastAllocator<64>::release(this);
		return;
	}
	const uint32_t size = bigSize;
	if (size <= 128) {
		FastAllocator<128>::release(this);
	} else if (size <= 256) {
		FastAllocator<256>::release(this);
	} else {
		if (size > uint32_t(MAX_CLASS_BLOCK)) g_hugeArenaMemory.fetch_sub(size);
		if (detail::g_active)
			fastAllocDebugRelease(this);
		else if (LargeBlockCache::holds(size))
			LargeBlockCache::release(this, size);
		else
			delete[] reinterpret_cast<uint8_t*>(this);
	}
}
