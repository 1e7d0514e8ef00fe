// Key helpers of the client: the printable text of byte strings, the successor of a key, and the
// read-size cap every selector applies (the `Key`/`Value` names come from flow/memory/KeyValueRef.h).
#pragma once

#include <cstdint>
#include <string>

#include "flow/memory/Arena.h"
#include "flow/memory/KeyValueRef.h"
#include "flow/util/Optional.h"
#include "flow/memory/Standalone.h"
#include "flow/memory/StringRef.h"

// Backslashes doubled, bytes outside 32-126 as "\x" and two lower-case hex digits.
std::string printable(StringRef bytes);
std::string printable(const Optional<StringRef>& bytes);
std::string printable(const Optional<Standalone<StringRef>>& bytes);

// The smallest key after `key` (the key and one zero byte, copied into the arena); the key
// "\xff\xff", the end of all keys, is its own successor.
KeyRef keyAfter(const KeyRef& key, Arena& arena);
Key keyAfter(const KeyRef& key);
inline KeyRef successorKey(const KeyRef& key, Arena& arena) {
	return keyAfter(key, arena);
}

// Longest key a read looks at: the system limit for keys under \xff, the user limit plus 8
// otherwise.
int64_t readKeySizeLimit(const KeyRef& key);
// The key, or its first readKeySizeLimit + 1 bytes when longer; nothing is copied.
KeyRef limitKeyLength(const KeyRef& key);
