// KeyValueRef: a key and a value, both byte strings whose bytes live in an arena or a literal.
#pragma once

#include "flow/Arena.h"
#include "flow/StringRef.h"

struct KeyValueRef {
	StringRef key;
	StringRef value;

	KeyValueRef() = default;
	KeyValueRef(const StringRef& key, const StringRef& value) : key(key), value(value) {}
	// Copies both byte strings into the arena.
	KeyValueRef(Arena& arena, const KeyValueRef& copyFrom) : key(arena, copyFrom.key), value(arena, copyFrom.value) {}

	bool operator==(const KeyValueRef& other) const { return key == other.key && value == other.value; }
};
