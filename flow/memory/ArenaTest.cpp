// Tests of arena memory: the block growth rule and its worked sequences, size accounting with
// shared chains, keep-alive links, secure wiping, the size limit and releasing a long chain.
#include "flow/memory/Arena.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <thread>
#include <cstdio>
#include <vector>

#include "flow/actor/DeterministicRandom.h"
#include "flow/memory/FastAlloc.h"
#include "flow/memory/StringRef.h"
#include "flow/trace/Trace.h"
#include "flow/actor/UnitTest.h"

namespace {

// Allocates `size` bytes and reports whether they continued the previous allocation's block.
struct ArenaProbe {
	Arena arena;
	uint8_t* last = nullptr;
	int lastSize = 0;

	bool allocateContiguous(int size) {
		auto* p = static_cast<uint8_t*>(arena.allocate(size));
		bool contiguous = last && p == last + lastSize;
		last = p;
		lastSize = size;
		return contiguous;
	}
};

StringRef stringOfSize(Arena& arena, int size) {
	auto* bytes = static_cast<uint8_t*>(arena.allocate(size));
	return StringRef(bytes, size);
}

} // namespace

// The first request on an empty arena picks the block: 32 or 64 bytes from the size classes up
// to 58 data bytes, then the class sizes, then a huge block of exactly the request plus header.
TEST_CASE("/flow/Arena/FirstBlockSize") {
	struct Case {
		int request;
		int64_t blockSize;
	};
	const Case cases[] = {{0, 32},   {26, 32},  {27, 64},     {58, 64},    {59, 128},
	                      {96, 128}, {97, 256}, {8160, 8192}, {8161, 8193}};
	for (const Case& c : cases) {
		const int64_t hugeBefore = g_hugeArenaMemory.load();
		{
			Arena arena;
			arena.allocate(c.request);
			ASSERT_EQ(arena.getSize(true), c.blockSize);
			ASSERT_EQ(arena.getSize(), c.blockSize);
			ASSERT_EQ(g_hugeArenaMemory.load() - hugeBefore, c.blockSize > 8192 ? c.blockSize : 0);
		}
		ASSERT_EQ(g_hugeArenaMemory.load(), hugeBefore);
	}
	co_return Void();
}

// The worked sequences of the growth rule: each step's request, whether it fits the current
// block, and the arena's total block bytes afterwards.
TEST_CASE("/flow/Arena/GrowthSequences") {
	struct Step {
		int request;
		bool contiguous;
		int64_t totalBytes;
	};
	const std::vector<std::vector<Step>> sequences = {
	    // 40 bytes take a 64-byte small block; 700 more get 1024 bytes (the target is capped at
	    // twice the 64-byte head).
	    {{40, false, 64}, {700, false, 64 + 1024}},
	    // Repeated 1000-byte requests: a 2048-byte block (two requests), a 4096-byte block (four),
	    // then 8192-byte blocks (eight each).
	    {{1000, false, 2048},
	     {1000, true, 2048},
	     {1000, false, 2048 + 4096},
	     {1000, true, 2048 + 4096},
	     {1000, true, 2048 + 4096},
	     {1000, true, 2048 + 4096},
	     {1000, false, 2048 + 4096 + 8192},
	     {1000, true, 2048 + 4096 + 8192},
	     {1000, true, 2048 + 4096 + 8192},
	     {1000, true, 2048 + 4096 + 8192},
	     {1000, true, 2048 + 4096 + 8192},
	     {1000, true, 2048 + 4096 + 8192},
	     {1000, true, 2048 + 4096 + 8192},
	     {1000, true, 2048 + 4096 + 8192},
	     {1000, false, 2048 + 4096 + 8192 + 8192}},
	    // 3000 bytes over an 8192-byte head get a huge block of 4 x 3048 = 12192 bytes that
	    // becomes the head, as its leftover beats the old head's free bytes; the next small
	    // request continues in it.
	    {{8000, false, 8192}, {3000, false, 8192 + 12192}, {10, true, 8192 + 12192}},
	    // A huge request whose leftover is smaller than the head's free space is linked under the
	    // head, which keeps taking the small requests.
	    {{100, false, 256},
	     {200, false, 256 + 512},
	     {10000, false, 256 + 512 + 10048},
	     {10, false, 256 + 512 + 10048},
	     {10, true, 256 + 512 + 10048}},
	};
	for (const auto& sequence : sequences) {
		ArenaProbe probe;
		for (const Step& step : sequence) {
			ASSERT_EQ(probe.allocateContiguous(step.request), step.contiguous);
			ASSERT_EQ(probe.arena.getSize(true), step.totalBytes);
			ASSERT_EQ(probe.arena.getSize(), step.totalBytes);
		}
	}
	co_return Void();
}

TEST_CASE("/flow/Arena/Size") {
	auto checkExact = [](const Arena& arena) {
		const int64_t estimate = arena.getSize(true);
		ASSERT_EQ(estimate, arena.getSize());
	};
	Arena a;
	a.allocate(40);
	checkExact(a);
	a.allocate(700);
	checkExact(a);

	Arena b = a;
	a.allocate(1000);
	checkExact(a);
	Arena c = a;
	a.allocate(1000); // fills c's head exactly
	checkExact(a);
	a.allocate(1000);
	checkExact(a);

	std::vector<Arena> strings(4);
	for (int i = 0; i < 2; ++i) {
		stringOfSize(strings[i], 500);
		a.keepAlive(strings[i]);
		checkExact(a);
	}

	// b's head is an older block of a's chain: b sees the new link, a's head only after the
	// exact walk refreshes the estimates.
	stringOfSize(strings[2], 100);
	b.keepAlive(strings[2]);
	checkExact(b);
	const int64_t staleEstimate = a.getSize(true);
	ASSERT_LT(staleEstimate, a.getSize());
	checkExact(a);

	// c's head has no free bytes, so the link goes into a new block outside a's chain.
	stringOfSize(strings[3], 100);
	c.keepAlive(strings[3]);
	checkExact(c);
	checkExact(a);
	co_return Void();
}

TEST_CASE("/flow/Arena/SelfRef") {
	Arena a(4096);
	const int64_t size = a.getSize();
	a.keepAlive(a);
	ASSERT_EQ(a.getSize(), size);
	co_return Void();
}

// Every copy and link holds the blocks it reaches; dropping the holders in any order frees each
// block once, when its last holder goes. The blocks are huge, so the process's count of huge
// arena bytes shows which of them are still held after each drop.
TEST_CASE("/flow/Arena/SharedRelease") {
	constexpr int kBlocks = 3;
	// Which holders reach each block: A through every holder, B through 1, 2 and 3, C through 2 and 3.
	const std::vector<int> reachedFrom[kBlocks] = {{0, 1, 2, 3}, {1, 2, 3}, {2, 3}};
	std::vector<int> order{0, 1, 2, 3};
	do {
		const int64_t base = g_hugeArenaMemory.load();
		int64_t blockBytes[kBlocks];
		auto hugeGrowth = [&, last = base]() mutable {
			const int64_t now = g_hugeArenaMemory.load(), grown = now - last;
			last = now;
			return grown;
		};
		std::vector<Arena> holders(4);
		stringOfSize(holders[0], 9000); // A
		blockBytes[0] = hugeGrowth();
		holders[1] = holders[0];
		stringOfSize(holders[1], 10000); // B, a new head over A shared by no one else
		blockBytes[1] = hugeGrowth();
		holders[2].keepAlive(holders[1]);
		stringOfSize(holders[2], 20000); // C, under or over holders[2]'s own small head
		blockBytes[2] = hugeGrowth();
		holders[3] = holders[2];
		holders[3].keepAlive(holders[0]);
		ASSERT_EQ(hugeGrowth(), 0);
		for (int64_t bytes : blockBytes)
			ASSERT_GT(bytes, 8192);

		std::vector<bool> dropped(4, false);
		for (int i : order) {
			holders[i] = Arena();
			dropped[i] = true;
			int64_t held = 0;
			for (int b = 0; b < kBlocks; ++b) {
				if (std::any_of(reachedFrom[b].begin(), reachedFrom[b].end(), [&](int h) { return !dropped[h]; }))
					held += blockBytes[b];
			}
			ASSERT_EQ(g_hugeArenaMemory.load() - base, held);
		}
	} while (std::next_permutation(order.begin(), order.end()));
	co_return Void();
}

// Handles of one chain dropped on two threads at once: the last decrement frees each block
// exactly once (a lost decrement leaves the huge blocks counted, a doubled one frees twice).
TEST_CASE("/flow/Arena/ConcurrentRelease") {
	const int64_t base = g_hugeArenaMemory.load();
	for (int round = 0; round < 200; ++round) {
		Arena shared;
		stringOfSize(shared, 9000);
		Arena other;
		stringOfSize(other, 20000);
		const int64_t held = g_hugeArenaMemory.load() - base;
		ASSERT_GT(held, 9000 + 20000);
		shared.keepAlive(other);
		other = Arena();
		std::vector<Arena> copies(64, shared);
		shared = Arena();
		ASSERT_EQ(g_hugeArenaMemory.load() - base, held);
		std::thread dropper(
		    [half = std::vector<Arena>(copies.begin(), copies.begin() + 32)]() mutable { half.clear(); });
		copies.resize(32);
		copies.clear();
		dropper.join();
		ASSERT_EQ(g_hugeArenaMemory.load(), base);
	}
	co_return Void();
}

TEST_CASE("/flow/Arena/LongChainRelease") {
	// Each arena's only block links the previous arena's head: a chain far deeper than any call
	// stack could walk one frame per block.
	constexpr int blocks = 200000;
	Arena chain;
	chain.allocate(1);
	for (int i = 1; i < blocks; ++i) {
		Arena next;
		next.keepAlive(chain);
		chain = std::move(next);
	}
	ASSERT_EQ(chain.getSize(), int64_t(blocks - 1) * 128 + 32);
	chain = Arena();
	co_return Void();
}

TEST_CASE("/flow/Arena/PageAlignedBuffer") {
	Arena arena;
	stringOfSize(arena, 3);
	for (uint32_t size : {1u, 4096u, 10000u}) {
		const int64_t before = arena.getSize();
		auto* buffer = static_cast<uint8_t*>(arena.allocatePageAlignedBuffer(size));
		ASSERT_EQ(reinterpret_cast<uintptr_t>(buffer) % 4096, 0u);
		buffer[size - 1] = 1;
		ASSERT_EQ(arena.getSize() - before, int64_t(size) + (before == 32 ? 128 : 0));
		ASSERT_EQ(arena.getSize(true), arena.getSize());
	}
	co_return Void();
}

TEST_CASE("/flow/Arena/CanExtendAt") {
	Arena arena;
	ASSERT(!arena.canExtendAt(0, nullptr));
	auto* p = static_cast<uint8_t*>(arena.allocate(10));
	ASSERT(arena.canExtendAt(16, p + 10));
	ASSERT(!arena.canExtendAt(17, p + 10));
	ASSERT(!arena.canExtendAt(1, p + 9));
	co_return Void();
}

// Typed values land at their alignment even after odd-sized byte allocations.
TEST_CASE("/flow/Arena/TypedAlignment") {
	Arena arena;
	arena.allocate(3);
	auto* i64 = new (arena) int64_t(7);
	arena.allocate(1);
	auto* i32 = new (arena) int32_t[3];
	ASSERT_EQ(reinterpret_cast<uintptr_t>(i64) % alignof(int64_t), 0u);
	ASSERT_EQ(reinterpret_cast<uintptr_t>(i32) % alignof(int32_t), 0u);
	ASSERT_EQ(*i64, 7);
	co_return Void();
}

TEST_CASE("/flow/Arena/SizeLimit") {
	struct Case {
		const char* what;
		std::function<void()> attempt;
	};
	const Case cases[] = {
	    {"reservation", [] { Arena a(size_t(std::numeric_limits<int>::max())); }},
	    {"allocation", [] { Arena().allocate(std::numeric_limits<int>::max()); }},
	    {"negative allocation", [] { Arena().allocate(-1); }},
	    {"typed allocation",
	     [] {
		     Arena a;
		     (void)new (a) uint8_t[size_t(std::numeric_limits<int>::max()) + 10];
	     }},
	};
	for (const Case& c : cases) {
		bool threw = false;
		try {
			c.attempt();
		} catch (Error& e) {
			threw = e.code() == error_code_internal_error;
		}
		if (!threw) printf("Size limit not enforced for %s\n", c.what);
		ASSERT(threw);
	}
	co_return Void();
}

TEST_CASE("/flow/Arena/Secure") {
	std::vector<int> sizes{1};
	for (int p = 2; p <= 16384; p *= 2) {
		sizes.push_back(p);
		sizes.push_back(deterministicRandom()->uniformInt(p + 1, 2 * p));
	}
	++g_allocation_tracing_disabled;
	bool clean = true;
	for (int iter = 1; iter <= 100 && clean; ++iter) {
		fastAllocDebugBegin();
		struct DebugScope {
			~DebugScope() { fastAllocDebugEnd(); }
		} scope;
		std::vector<std::pair<const uint8_t*, int>> allocations;
		{
			Arena arena;
			const int count = deterministicRandom()->uniformInt(1, 80);
			for (int i = 0; i < count; ++i) {
				const int size = sizes[deterministicRandom()->uniformInt(0, int(sizes.size()))];
				auto* bytes = static_cast<uint8_t*>(arena.allocate(size, true));
				for (int b = 0; b < size; ++b)
					bytes[b] = uint8_t(deterministicRandom()->uniformInt(1, 256));
				allocations.emplace_back(bytes, size);
			}
		}
		for (const auto& [bytes, size] : allocations) {
			for (int offset = 0; offset < size && clean; ++offset) {
				if (bytes[offset] != 0) {
					printf("Non-zero byte found at iter %d size %d offset %d\n", iter, size, offset);
					clean = false;
				}
			}
		}
	}
	--g_allocation_tracing_disabled;
	ASSERT(clean);
	co_return Void();
}
