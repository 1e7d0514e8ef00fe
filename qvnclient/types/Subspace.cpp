// Key building and parsing under a subspace prefix.
#include "qvnclient/types/Subspace.h"

#include <cstring>

namespace {
Standalone<VectorRef<uint8_t>> concatenated(StringRef first, StringRef second) {
	Standalone<VectorRef<uint8_t>> bytes;
	bytes.append(bytes.arena(), first.begin(), first.size());
	bytes.append(bytes.arena(), second.begin(), second.size());
	return bytes;
}
StringRef asString(const VectorRef<uint8_t>& bytes) {
	return StringRef(bytes.begin(), bytes.size());
}
} // namespace

Subspace::Subspace(const Tuple& tuple, StringRef rawPrefix) : prefix(concatenated(rawPrefix, tuple.pack())) {}

Subspace::Subspace(const Tuple& tuple, const Standalone<VectorRef<uint8_t>>& rawPrefix)
    : prefix(concatenated(asString(rawPrefix), tuple.pack())) {}

Subspace::Subspace(StringRef rawPrefix) : prefix(concatenated(rawPrefix, StringRef())) {}

Key Subspace::key() const {
	return Key(asString(prefix), prefix.arena());
}

bool Subspace::contains(KeyRef key) const {
	return key.startsWith(asString(prefix));
}

Key Subspace::pack(const Tuple& tuple) const {
	const Standalone<StringRef> packed = tuple.pack();
	const int length = prefix.size() + packed.size();
	Arena arena(length);
	auto* bytes = new (arena) uint8_t[length];
	if (prefix.size()) std::memcpy(bytes, prefix.begin(), prefix.size());
	if (packed.size()) std::memcpy(bytes + prefix.size(), packed.begin(), packed.size());
	return Key(KeyRef(bytes, length), arena);
}

Tuple Subspace::unpack(KeyRef key) const {
	if (!contains(key)) throw key_not_in_subspace();
	return Tuple::unpack(key.substr(prefix.size()));
}

KeyRange Subspace::range(const Tuple& tuple) const {
	const Key packed = pack(tuple);
	Arena arena(size_t(packed.size() + 1) * 2);
	KeyRef begin = KeyRef(packed).withSuffix("\x00"_sr, arena);
	KeyRef end = KeyRef(packed).withSuffix("\xff"_sr, arena);
	return KeyRange(KeyRangeRef(begin, end), arena);
}

Subspace Subspace::get(const Tuple& tuple) const {
	return Subspace(tuple, prefix);
}
