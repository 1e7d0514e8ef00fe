// Out-of-line parts of StringRef: concatenation into an arena and the byte hash of hashed
// containers.
#include "flow/memory/StringRef.h"

#include <xxhash.h>

StringRef StringRef::concatenate(const StringRef& a, const StringRef& b, Arena& arena) {
	const size_t size = size_t(a.size()) + size_t(b.size());
	checkArenaAllocationSize(size);
	auto* bytes = static_cast<uint8_t*>(arena.allocate(int(size)));
	if (a.size()) std::memcpy(bytes, a.begin(), a.size());
	if (b.size()) std::memcpy(bytes + a.size(), b.begin(), b.size());
	return StringRef(bytes, int(size));
}

uint64_t hashBytes(const uint8_t* data, size_t size) {
	return XXH3_64bits(data, size);
}
