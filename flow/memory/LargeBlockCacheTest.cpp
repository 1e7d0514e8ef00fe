// The large-block cache: the size classes, reuse of a released block, the budget, and packet
// buffers and arena blocks drawing on it.
#include <cstring>
#include <thread>
#include <vector>

#include "flow/memory/Arena.h"
#include "flow/memory/LargeBlockCache.h"
#include "flow/net/Net2Packet.h"
#include "flow/actor/UnitTest.h"

TEST_CASE("/flow/LargeBlockCache/sizeClasses") {
	struct Case {
		size_t request;
		size_t size;
	};
	constexpr Case cases[] = {
	    {1000, 1000},         {65535, 65535},
	    {65536, 65536},       {65537, 73728},
	    {73728, 73728},       {1048576 - 1, 1048576},
	    {1048576, 1048576},   {1048576 + 12, 1048576 + 131072},
	    {8u << 20, 8u << 20}, {(8u << 20) + 1, (8u << 20) + 1},
	};
	for (const Case& c : cases) {
		ASSERT_EQ(LargeBlockCache::blockSize(c.request), c.size);
		ASSERT_EQ(LargeBlockCache::blockSize(c.size), c.size);
	}
	co_return Void();
}

TEST_CASE("/flow/LargeBlockCache/reuse") {
	if (LargeBlockCache::cachedBytes() + (2u << 20) > LargeBlockCache::budget)
		TEST_SKIP("this thread's cache is already full");
	const size_t size = LargeBlockCache::blockSize(300000);
	void* block = LargeBlockCache::allocate(size);
	std::memset(block, 0x5A, size);
	const size_t before = LargeBlockCache::cachedBytes();
	LargeBlockCache::release(block, size);
	ASSERT_EQ(LargeBlockCache::cachedBytes(), before + size);
	ASSERT(LargeBlockCache::allocate(size - 1000) == block);
	ASSERT_EQ(LargeBlockCache::cachedBytes(), before);

	// A packet buffer released is the next one of its class.
	PacketBuffer* buffer = PacketBuffer::create(200000);
	ASSERT_EQ(size_t(buffer->size()) + 48, LargeBlockCache::blockSize(200000 + 48));
	const PacketBuffer* released = buffer;
	buffer->delref();
	buffer = PacketBuffer::create(199000);
	ASSERT(buffer == released);
	buffer->delref();

	// So is an arena's large block.
	{
		Arena arena;
		std::memset(arena.allocate(500000), 1, 500000);
	}
	const size_t cached = LargeBlockCache::cachedBytes();
	{
		Arena arena;
		arena.allocate(500000);
		ASSERT(LargeBlockCache::cachedBytes() < cached);
	}
	LargeBlockCache::release(block, size);
	co_return Void();
}

TEST_CASE("/flow/LargeBlockCache/budget") {
	// Blocks past the budget go back to the heap. A thread of its own starts with an empty cache,
	// and frees what it kept when it ends.
	size_t cached = 0;
	std::thread([&cached] {
		const size_t size = LargeBlockCache::largestBlock;
		std::vector<void*> blocks;
		for (size_t i = 0; i <= LargeBlockCache::budget / size; ++i)
			blocks.push_back(LargeBlockCache::allocate(size));
		for (void* block : blocks)
			LargeBlockCache::release(block, size);
		cached = LargeBlockCache::cachedBytes();
	}).join();
	ASSERT_EQ(cached, LargeBlockCache::budget);
	co_return Void();
}
