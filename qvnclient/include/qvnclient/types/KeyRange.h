// KeyRangeRef: a half-open range [begin, end) of keys, with the range arithmetic the client uses
// (intersection, complement, prefix removal, choosing a key inside a range). `KeyRange` owns its
// bytes. A range whose begin sorts above its end cannot be built.
#pragma once

#include <string>
#include <vector>

#include "flow/actor/Assert.h"
#include "flow/actor/Error.h"
#include "flow/serialize/FileIdentifier.h"
#include "flow/util/Optional.h"
#include "flow/serialize/Serializer.h"
#include "qvnclient/types/Key.h"

struct KeyRangeRef {
	static constexpr FileIdentifier file_identifier = 6962703;

	KeyRef begin;
	KeyRef end;

	KeyRangeRef() = default;
	// Traces "InvertedRange" and throws inverted_range when begin > end.
	KeyRangeRef(const KeyRef& begin, const KeyRef& end);
	KeyRangeRef(Arena& arena, const KeyRangeRef& copyFrom) : begin(arena, copyFrom.begin), end(arena, copyFrom.end) {}

	int expectedSize() const { return begin.size() + end.size(); }

	bool empty() const { return begin == end; }
	// end is begin followed by exactly one zero byte.
	bool singleKeyRange() const;
	bool contains(const KeyRef& key) const { return begin <= key && key < end; }
	bool contains(const KeyRangeRef& other) const { return begin <= other.begin && other.end <= end; }
	bool intersects(const KeyRangeRef& other) const { return begin < other.end && other.begin < end; }

	// The range relative to `prefix`: ends outside the prefix become the ends of all keys.
	KeyRangeRef removePrefix(const Optional<KeyRef>& prefix) const;
	KeyRangeRef withPrefix(const KeyRef& prefix, Arena& arena) const;

	std::string toString() const;

	bool operator==(const KeyRangeRef& other) const { return begin == other.begin && end == other.end; }

	// A single-key range travels as its end and an empty second key; reading takes that form back.
	template <class Ar>
	void serialize(Ar& ar) {
		if constexpr (Ar::isDeserializing) {
			serializer(ar, begin, end);
			if (end.empty() && !begin.empty()) {
				ASSERT(begin[begin.size() - 1] == '\x00');
				end = begin;
				begin = begin.substr(0, begin.size() - 1);
			}
			checkOrder();
		} else {
			checkOrder();
			KeyRef first = begin, second = end;
			if (singleKeyRange()) {
				first = end;
				second = KeyRef();
			}
			serializer(ar, first, second);
		}
	}

private:
	void checkOrder() const;
};

using KeyRange = Standalone<KeyRangeRef>;

// [larger begin, smaller end), or the default (empty) range when they do not overlap.
KeyRangeRef operator&(const KeyRangeRef& lhs, const KeyRangeRef& rhs);

// The parts of `range` not covered by `other`, in key order; views into the arguments' bytes.
std::vector<KeyRangeRef> keyRangeComplement(const KeyRangeRef& range, const KeyRangeRef& other);

// [key, key followed by a zero byte).
KeyRangeRef singleKeyRange(const KeyRef& key, Arena& arena);
KeyRange rangeOfKey(const KeyRef& key);
// [prefix, incrementKey(prefix)).
KeyRange prefixRange(const KeyRef& prefix);

// A short key k with begin < k <= end (a prefix of end; no copy); end for an empty range.
KeyRef shortestKeyBetween(const KeyRangeRef& range);
// A random key strictly inside the range when one can be built, else a copy of end.
Key randomKeyBetween(const KeyRangeRef& range);

template <>
struct Traceable<KeyRangeRef> {
	static constexpr bool value = true;
	static std::string toString(const KeyRangeRef& r) { return r.toString(); }
};
