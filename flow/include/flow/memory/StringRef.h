// StringRef: a 12-byte view of bytes owned elsewhere (usually an Arena), the key and value type of
// the whole client. It orders by unsigned bytes, then shorter first, and prints non-printable
// bytes as "\xNN". The `_sr` literal makes one over a string literal.
#pragma once

#include <algorithm>
#include <compare>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <string_view>

#include "flow/memory/Arena.h"
#include "flow/trace/Traceable.h"

#pragma pack(push, 4)
class StringRef {
public:
	constexpr StringRef() : data(nullptr), length(0) {}
	constexpr StringRef(const uint8_t* data, int length) : data(data), length(length) {}
	StringRef(const std::string& s) : data(reinterpret_cast<const uint8_t*>(s.data())), length(viewLength(s.size())) {}
	explicit StringRef(std::string_view s)
	    : data(reinterpret_cast<const uint8_t*>(s.data())), length(viewLength(s.size())) {}

	// Deep copies into the arena (exactly the length, even 0).
	StringRef(Arena& arena, const StringRef& toCopy)
	    : data(copyInto(arena, toCopy.data, toCopy.length)), length(toCopy.length) {}
	StringRef(Arena& arena, const std::string& toCopy) : length(int(toCopy.size())) {
		UNSTOPPABLE_ASSERT(toCopy.size() <= std::numeric_limits<int>::max());
		data = copyInto(arena, reinterpret_cast<const uint8_t*>(toCopy.data()), toCopy.size());
	}

	constexpr const uint8_t* begin() const { return data; }
	constexpr const uint8_t* end() const { return data + length; }
	constexpr int size() const { return length; }
	constexpr bool empty() const { return length == 0; }
	constexpr uint8_t operator[](int i) const { return data[i]; }
	// Bytes an arena needs to hold a deep copy.
	constexpr int expectedSize() const { return length; }

	// Views into the same bytes; no bounds check.
	constexpr StringRef substr(int start) const { return StringRef(data + start, length - start); }
	constexpr StringRef substr(int start, int size) const { return StringRef(data + start, size); }

	bool startsWith(const StringRef& s) const { return length >= s.length && bytesEqual(data, s.data, s.length); }
	bool endsWith(const StringRef& s) const {
		return length >= s.length && bytesEqual(data + length - s.length, s.data, s.length);
	}

	// The string without as many leading (trailing) bytes as `s` has; the bytes are not compared.
	StringRef dropPrefix(const StringRef& s) const {
		UNSTOPPABLE_ASSERT(s.size() <= size());
		return substr(s.size());
	}
	StringRef dropSuffix(const StringRef& s) const {
		UNSTOPPABLE_ASSERT(s.size() <= size());
		return substr(0, size() - s.size());
	}

	// Returns the bytes before the first `separator` and makes this the bytes after it; without
	// a match, returns the whole string and leaves this empty.
	StringRef eat(const StringRef& separator) {
		for (int p = 0; p + separator.size() <= size(); ++p) {
			if (bytesEqual(data + p, separator.data, separator.size())) {
				StringRef token = substr(0, p);
				*this = substr(p + separator.size());
				return token;
			}
		}
		StringRef all = *this;
		*this = StringRef();
		return all;
	}

	// New strings in `arena`: prefix + this, this + suffix.
	StringRef withPrefix(const StringRef& prefix, Arena& arena) const { return concatenate(prefix, *this, arena); }
	StringRef withSuffix(const StringRef& suffix, Arena& arena) const { return concatenate(*this, suffix, arena); }

	// Negative, zero or positive: unsigned bytes over the common length, then the shorter first.
	int compare(const StringRef& other) const {
		const int common = std::min(length, other.length);
		if (common > 0) {
			if (int c = std::memcmp(data, other.data, common); c != 0) return c;
		}
		return length < other.length ? -1 : length > other.length ? 1 : 0;
	}

	std::string toString() const { return std::string(reinterpret_cast<const char*>(data), length); }
	std::string_view toStringView() const { return std::string_view(reinterpret_cast<const char*>(data), length); }
	// Backslash doubled, bytes outside 32-126 as "\xNN" (lower-case hex).
	std::string printable() const { return toPrintable(toStringView()); }

private:
	const uint8_t* data;
	int length;

	static int viewLength(size_t size) {
		if (size > size_t(std::numeric_limits<int>::max())) std::abort();
		return int(size);
	}
	static const uint8_t* copyInto(Arena& arena, const uint8_t* bytes, size_t size) {
		checkArenaAllocationSize(size);
		auto* copy = static_cast<uint8_t*>(arena.allocate(int(size)));
		if (size) std::memcpy(copy, bytes, size);
		return copy;
	}
	static StringRef concatenate(const StringRef& a, const StringRef& b, Arena& arena);
	static bool bytesEqual(const uint8_t* a, const uint8_t* b, int n) { return n == 0 || std::memcmp(a, b, n) == 0; }
	friend bool operator==(const StringRef& lhs, const StringRef& rhs);
};
#pragma pack(pop)
static_assert(sizeof(StringRef) == 12, "arrays of keys depend on 12-byte strings");

// Two empty strings are equal whatever their pointers.
inline bool operator==(const StringRef& lhs, const StringRef& rhs) {
	if (lhs.size() != rhs.size()) return false;
	if (lhs.size() == 0) return true;
	ASSERT(lhs.size() >= 0);
	return StringRef::bytesEqual(lhs.begin(), rhs.begin(), lhs.size());
}
inline std::strong_ordering operator<=>(const StringRef& lhs, const StringRef& rhs) {
	return lhs.compare(rhs) <=> 0;
}

inline namespace literals {
inline StringRef operator""_sr(const char* text, size_t length) {
	return StringRef(reinterpret_cast<const uint8_t*>(text), int(length));
}
} // namespace literals

template <>
struct Traceable<StringRef> {
	static constexpr bool value = true;
	static std::string toString(const StringRef& s) { return s.printable(); }
};

// Hashed containers hash the bytes with XXH3-64; compound keys combine element hashes through
// boost::hash_combine, which finds this overload.
uint64_t hashBytes(const uint8_t* data, size_t size);
inline size_t hash_value(const StringRef& s) {
	return hashBytes(s.begin(), s.size());
}

template <>
struct std::hash<StringRef> {
	size_t operator()(const StringRef& s) const { return hash_value(s); }
};
