// Padded-key comparison and materialisation.
#include "qvnclient/ryw/PaddedKeyRef.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

bool allZero(const uint8_t* p, int n) {
	for (int i = 0; i < n; ++i)
		if (p[i]) return false;
	return true;
}

} // namespace

int PaddedKeyRef::compare(const PaddedKeyRef& other) const {
	const int common = std::min(base.size(), other.base.size());
	if (common > 0) {
		if (int c = std::memcmp(base.begin(), other.base.begin(), common); c != 0) return c;
	}
	if (base.size() > common && !allZero(base.begin() + common, base.size() - common)) return 1;
	if (other.base.size() > common && !allZero(other.base.begin() + common, other.base.size() - common)) return -1;
	const int64_t mine = size(), theirs = other.size();
	return mine < theirs ? -1 : mine > theirs ? 1 : 0;
}

StringRef PaddedKeyRef::toArenaOrRef(Arena& arena) const {
	if (extra_zero_bytes == 0) return base;
	UNSTOPPABLE_ASSERT(size() < std::numeric_limits<int>::max());
	auto* bytes = static_cast<uint8_t*>(arena.allocate(int(size())));
	if (base.size()) std::memcpy(bytes, base.begin(), base.size());
	std::memset(bytes + base.size(), 0, size_t(extra_zero_bytes));
	return StringRef(bytes, int(size()));
}

Standalone<StringRef> PaddedKeyRef::materialize() const {
	UNSTOPPABLE_ASSERT(size() < std::numeric_limits<int>::max());
	Arena arena;
	StringRef bytes = extra_zero_bytes == 0 ? StringRef(arena, base) : toArenaOrRef(arena);
	return Standalone<StringRef>(bytes, arena);
}

std::string PaddedKeyRef::toString() const {
	return base.toString() + std::string(size_t(extra_zero_bytes), '\0');
}

std::string PaddedKeyRef::printable() const {
	return StringRef(toString()).printable();
}
