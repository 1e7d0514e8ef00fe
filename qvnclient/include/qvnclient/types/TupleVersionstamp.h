// TupleVersionstamp: the 12-byte versionstamp of a tuple element (commit version, batch number and
// user version, all big-endian), held in its own arena.
#pragma once

#include <cstdint>

#include "qvnclient/types/Key.h"

class TupleVersionstamp {
public:
	static constexpr int LENGTH = 12;

	// Copies exactly 12 bytes; any other length throws invalid_versionstamp_size.
	explicit TupleVersionstamp(StringRef bytes);

	int64_t getVersion() const;
	int16_t getBatchNumber() const;
	int16_t getUserVersion() const;

	const uint8_t* begin() const { return data.begin(); }
	int size() const { return LENGTH; }
	StringRef bytes() const { return data; }

	bool operator==(const TupleVersionstamp& other) const { return StringRef(data) == StringRef(other.data); }

private:
	Standalone<StringRef> data;
};
