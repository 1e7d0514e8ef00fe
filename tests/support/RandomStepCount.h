// Test support: counts how many 64-bit steps the calling thread's deterministic generator has
// taken since seedDeterministicRandom(seed), so that tests can pin the number of draws.
#pragma once

#include "flow/actor/DeterministicRandom.h"

// -1 when the generator is not within `limit` steps of a fresh one of that seed.
inline int stepsSinceSeed(int32_t seed, int limit = 10000) {
	Reference<IRandom> fresh(new DeterministicRandom(uint32_t(seed)));
	uint64_t current = deterministicRandom()->peekNext();
	for (int steps = 0; steps <= limit; ++steps, fresh->rawUInt64())
		if (fresh->peekNext() == current) return steps;
	return -1;
}
