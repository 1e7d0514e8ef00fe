// KeyValueRef: a key and a value, both byte strings whose bytes live in an arena or a literal;
// and the names of owning (`Key`, `Value`) and view (`KeyRef`, `ValueRef`) byte strings.
#pragma once

#include "flow/memory/Arena.h"
#include "flow/memory/Standalone.h"
#include "flow/memory/StringRef.h"
#include "flow/serialize/Serializer.h"

using KeyRef = StringRef;
using ValueRef = StringRef;
using Key = Standalone<KeyRef>;
using Value = Standalone<ValueRef>;

struct KeyValueRef {
	StringRef key;
	StringRef value;

	KeyValueRef() = default;
	KeyValueRef(const StringRef& key, const StringRef& value) : key(key), value(value) {}
	// Copies both byte strings into the arena.
	KeyValueRef(Arena& arena, const KeyValueRef& copyFrom) : key(arena, copyFrom.key), value(arena, copyFrom.value) {}

	bool operator==(const KeyValueRef& other) const { return key == other.key && value == other.value; }

	// In messages a table of the two byte strings.
	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, key, value);
	}
};
