// CompactInt: the self-delimiting signed 32-bit integer of metric blocks. Small magnitudes take one
// byte; the leading one-bits count the extra bytes and negative values are stored complemented.
#pragma once

#include <cstdint>
#include <string>

#include "flow/serialize/BinaryReader.h"

struct CompactInt {
	int32_t value = 0;

	CompactInt() = default;
	explicit CompactInt(int32_t value) : value(value) {}

	void write(std::string& out) const;
	static CompactInt read(BinaryReader& reader);
};
