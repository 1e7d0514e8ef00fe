// IRandom: the seeded random source behind every random decision of the system, held by
// Reference so that a simulated run replays exactly from its seed. Which generator to draw
// from is chosen through DeterministicRandom.h.
#pragma once

#include <cstdint>
#include <string>

#include "flow/util/UID.h"

class IRandom {
public:
	// Uniform in [0, 1]; 1.0 only for the largest 1024 values of a 64-bit step.
	virtual double uniform01() = 0;
	// Uniform in [min, maxPlusOne); min must be below maxPlusOne.
	virtual int32_t uniformInt(int32_t min, int32_t maxPlusOne) = 0;
	virtual int64_t uniformInt64(int64_t min, int64_t maxPlusOne) = 0;
	virtual uint32_t rawUInt32() = 0;
	virtual uint64_t rawUInt64() = 0;
	virtual UID randomUID() = 0;
	// One of 0-9, A-Z, a-z.
	virtual char alphaNumericChar() = 0;
	virtual std::string alphaNumericString(int32_t length) = 0;
	virtual void fillBytes(uint8_t* buffer, int32_t length) = 0;
	// Log-uniform in [min, maxPlusOne): small values as likely per decade as large ones.
	virtual uint32_t skewedUInt32(uint32_t min, uint32_t maxPlusOne) = 0;
	// What the next 64-bit step will return, without taking it.
	virtual uint64_t peekNext() const = 0;

	virtual void addReference() = 0;
	virtual void releaseReference() = 0;

protected:
	// Destroyed only by its last releaseReference, never through this interface.
	~IRandom() = default;
};
