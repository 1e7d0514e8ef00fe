// KeySelectorRef: a key, an orEqual flag and an offset that select a key relative to another, and
// the four base selectors built from a key. A selector built from a key keeps limitKeyLength of it.
#pragma once

#include <string>

#include "flow/serialize/FileIdentifier.h"
#include "flow/serialize/Serializer.h"
#include "qvnclient/types/Key.h"

struct KeySelectorRef {
	static constexpr FileIdentifier file_identifier = 9716303;

	KeyRef key;
	bool orEqual = false;
	int offset = 0;

	KeySelectorRef() = default;
	KeySelectorRef(const KeyRef& key, bool orEqual, int offset)
	    : key(limitKeyLength(key)), orEqual(orEqual), offset(offset) {}
	KeySelectorRef(Arena& arena, const KeySelectorRef& copyFrom)
	    : key(arena, copyFrom.key), orEqual(copyFrom.orEqual), offset(copyFrom.offset) {}

	int expectedSize() const { return key.expectedSize(); }

	KeyRef getKey() const { return key; }
	void setKey(const KeyRef& newKey) { key = limitKeyLength(newKey); }

	bool isFirstGreaterOrEqual() const { return !orEqual && offset == 1; }
	bool isFirstGreaterThan() const { return orEqual && offset == 1; }
	bool isLastLessOrEqual() const { return orEqual && offset == 0; }

	// "%d+firstGreaterOrEqual(%s)" and its three sisters, with the printable key.
	std::string toString() const;

	bool operator==(const KeySelectorRef& other) const {
		return key == other.key && orEqual == other.orEqual && offset == other.offset;
	}

	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, key, orEqual, offset);
	}
};

using KeySelector = Standalone<KeySelectorRef>;

inline KeySelectorRef firstGreaterOrEqual(const KeyRef& key) {
	return KeySelectorRef(key, false, +1);
}
inline KeySelectorRef firstGreaterThan(const KeyRef& key) {
	return KeySelectorRef(key, true, +1);
}
inline KeySelectorRef lastLessOrEqual(const KeyRef& key) {
	return KeySelectorRef(key, true, 0);
}
inline KeySelectorRef lastLessThan(const KeyRef& key) {
	return KeySelectorRef(key, false, 0);
}

inline KeySelectorRef operator+(const KeySelectorRef& s, int off) {
	return KeySelectorRef(s.key, s.orEqual, s.offset + off);
}
inline KeySelectorRef operator-(const KeySelectorRef& s, int off) {
	return KeySelectorRef(s.key, s.orEqual, s.offset - off);
}

template <>
struct Traceable<KeySelectorRef> {
	static constexpr bool value = true;
	static std::string toString(const KeySelectorRef& s) { return s.toString(); }
};
