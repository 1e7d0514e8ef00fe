// PaddedKeyRef: a key plus a count of implied trailing zero bytes, compared on the bytes it
// denotes. The write map's segment bounds and the snapshot cache's entry ends use it, so that the
// key right after k, (k, 1), needs no allocation.
#pragma once

#include <cstdint>
#include <string>

#include "flow/actor/Assert.h"
#include "flow/memory/Arena.h"
#include "flow/memory/KeyValueRef.h"
#include "flow/memory/StringRef.h"

struct PaddedKeyRef {
	StringRef base;
	int32_t extra_zero_bytes = 0;

	PaddedKeyRef() = default;
	PaddedKeyRef(StringRef base) : base(base) {}
	PaddedKeyRef(StringRef base, int32_t extraZeroBytes) : base(base), extra_zero_bytes(extraZeroBytes) {}

	int64_t size() const { return int64_t(base.size()) + extra_zero_bytes; }

	// Negative, zero or positive in the byte order of the denoted keys. A differing byte of the
	// common prefix answers with the raw byte difference, so callers test the sign only.
	int compare(const PaddedKeyRef& other) const;

	// The base itself when nothing is implied, else a copy with the zeros written out in `arena`.
	StringRef toArenaOrRef(Arena& arena) const;
	// An owning copy of the denoted bytes.
	Standalone<StringRef> materialize() const;
	// The base as a plain key; only a key without implied zeros can be used so.
	StringRef toKeyRef() const {
		ASSERT(extra_zero_bytes == 0);
		return base;
	}
	std::string toString() const;
	std::string printable() const;

	bool operator==(const PaddedKeyRef& other) const { return compare(other) == 0; }
	bool operator<(const PaddedKeyRef& other) const { return compare(other) < 0; }
	bool operator<=(const PaddedKeyRef& other) const { return compare(other) <= 0; }
	bool operator>(const PaddedKeyRef& other) const { return compare(other) > 0; }
	bool operator>=(const PaddedKeyRef& other) const { return compare(other) >= 0; }
};

inline int compare(const PaddedKeyRef& a, const PaddedKeyRef& b) {
	return a.compare(b);
}
