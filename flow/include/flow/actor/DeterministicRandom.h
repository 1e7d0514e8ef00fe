// DeterministicRandom: the Mersenne Twister behind IRandom, and the generators every thread draws
// from. deterministicRandom() is the reproducible one (fault injection, jitter, test data);
// nondeterministicRandom() serves draws that must not shift that sequence (sampling).
//
// Neither is ever a source of keys, IVs, salts, secrets or tokens: those come from OpenSSL's
// RAND_bytes, which draws from these generators only in a simulated run that asked for it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>

#include "flow/actor/IRandom.h"
#include "flow/util/Reference.h"

class DeterministicRandom final : public IRandom, public ThreadUnsafeReferenceCounted<DeterministicRandom> {
public:
	// logDraws: whether draws are written to the draw log (setRandomDrawLog) while one is set.
	explicit DeterministicRandom(uint32_t seed, bool logDraws = false);

	double uniform01() override;
	int32_t uniformInt(int32_t min, int32_t maxPlusOne) override;
	int64_t uniformInt64(int64_t min, int64_t maxPlusOne) override;
	uint32_t rawUInt32() override;
	uint64_t rawUInt64() override;
	UID randomUID() override;
	char alphaNumericChar() override;
	std::string alphaNumericString(int32_t length) override;
	void fillBytes(uint8_t* buffer, int32_t length) override;
	uint32_t skewedUInt32(uint32_t min, uint32_t maxPlusOne) override;
	uint64_t peekNext() const override { return next; }

	void addReference() override { ThreadUnsafeReferenceCounted::addReference(); }
	void releaseReference() override { ThreadUnsafeReferenceCounted::releaseReference(); }

private:
	friend class ThreadUnsafeReferenceCounted<DeterministicRandom>;
	~DeterministicRandom() = default;

	// Every draw but skewedUInt32 takes exactly one step: two engine outputs, so that the value
	// after the current one is always known (peekNext).
	uint64_t step();
	uint64_t twoEngineOutputs();
	bool logging() const;

	std::mt19937 engine;
	uint64_t next;
	bool logDraws;
};

// The calling thread's reproducible generator, created on first use from getRandomSeed().
Reference<IRandom> deterministicRandom();
// The calling thread's second generator, seeded once from getRandomSeed() and never reseeded.
Reference<IRandom> nondeterministicRandom();

// Replaces the calling thread's deterministic generator, and the process's side generator, by new
// ones of this seed. Meant for process set-up, before other threads draw.
void seedDeterministicRandom(int32_t seed);
// The process's side generator: null before the first seedDeterministicRandom.
Reference<IRandom> seededSideRandom();

// While set, every draw of a generator made with logDraws is appended to this file, one line per
// draw. Unset (null) at start. The caller keeps the file open while it is set.
void setRandomDrawLog(FILE* file);

// Makes OpenSSL's random source draw from the calling thread's deterministicRandom(), so that a
// simulated run replays its crypto too. Refused (internal_error) unless the process's network is
// simulated: outside simulation OpenSSL keeps its own secure source.
void bindCryptoRandomToDeterministicRandom();
