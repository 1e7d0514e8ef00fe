// Buffered writes of a commit request's transaction record.
#include "qvnclient/types/CommitBody.h"

#include <cstring>

void CommitBodyRef::set(Arena& arena, KeyRef key, ValueRef value) {
	mutations.push_back(arena, MutationRef(MutationRef::SetValue, StringRef(arena, key), StringRef(arena, value)));
	// Both ends of the conflict range share one copy of the key followed by a zero byte.
	auto* bytes = new (arena) uint8_t[key.size() + 1];
	if (key.size()) std::memcpy(bytes, key.begin(), key.size());
	bytes[key.size()] = 0;
	writeConflictRanges.push_back(arena, KeyRangeRef(KeyRef(bytes, key.size()), KeyRef(bytes, key.size() + 1)));
}
