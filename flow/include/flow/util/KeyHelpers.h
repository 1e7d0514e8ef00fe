// Key helpers: the smallest key after every key with a prefix, and keys carrying the 10-byte
// placeholder that a versionstamped write fills in.
#pragma once

#include "flow/memory/Arena.h"
#include "flow/memory/Standalone.h"
#include "flow/memory/StringRef.h"

// The smallest byte string greater than every string that starts with `key`: trailing 0xFF bytes
// dropped and the last remaining byte incremented. The key must not be empty or all 0xFF.
Standalone<StringRef> incrementKey(StringRef key);
StringRef incrementKeyInArena(Arena& arena, StringRef key);

// The key, 10 zero bytes for the versionstamp, then the key's length as 4 little-endian bytes
// (the placeholder's position).
Standalone<StringRef> withVersionstampPlaceholder(StringRef key);
StringRef withVersionstampPlaceholderInArena(Arena& arena, StringRef key);
