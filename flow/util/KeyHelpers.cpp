// The key helpers. Sizes are checked before anything is written.
#include "flow/util/KeyHelpers.h"

#include <cstring>
#include <limits>

#include "flow/actor/Assert.h"

StringRef incrementKeyInArena(Arena& arena, StringRef key) {
	int index = key.size() - 1;
	while (index >= 0 && key[index] == 0xFF)
		--index;
	ASSERT(index >= 0);
	if (index < 0) // the check above can be switched off; never write before the buffer
		throw internal_error();
	auto* bytes = new (arena) uint8_t[index + 1];
	std::memcpy(bytes, key.begin(), index + 1);
	++bytes[index];
	return StringRef(bytes, index + 1);
}

Standalone<StringRef> incrementKey(StringRef key) {
	Arena arena;
	StringRef result = incrementKeyInArena(arena, key);
	return Standalone<StringRef>(result, arena);
}

StringRef withVersionstampPlaceholderInArena(Arena& arena, StringRef key) {
	constexpr int placeholderBytes = 10;
	UNSTOPPABLE_ASSERT(key.size() < std::numeric_limits<int>::max() - placeholderBytes - 4);
	int size = key.size() + placeholderBytes + 4;
	auto* bytes = new (arena) uint8_t[size];
	if (key.size()) std::memcpy(bytes, key.begin(), key.size());
	std::memset(bytes + key.size(), 0, placeholderBytes);
	uint32_t position = uint32_t(key.size());
	for (int i = 0; i < 4; ++i)
		bytes[key.size() + placeholderBytes + i] = uint8_t(position >> (8 * i));
	return StringRef(bytes, size);
}

Standalone<StringRef> withVersionstampPlaceholder(StringRef key) {
	Arena arena;
	StringRef result = withVersionstampPlaceholderInArena(arena, key);
	return Standalone<StringRef>(result, arena);
}
