// Standalone<T>: a view type T bundled with the Arena that owns the bytes it points to, which makes
// it a self-contained value whose copies share that arena. Standalone<StringRef> is the owning
// key and value type of the client.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <utility>

#include "flow/memory/Arena.h"
#include "flow/memory/StringRef.h"
#include "flow/trace/Traceable.h"

template <class T>
class Standalone : private Arena, public T {
public:
	Standalone() = default;
	// Deep-copies `t` into a new arena reserved for its bytes.
	Standalone(const T& t) : Arena(t.expectedSize()), T(arena(), t) {}
	// Keeps `t` as it is; `arena` must own (or keep alive) what it points to.
	Standalone(const T& t, const Arena& arena) : Arena(arena), T(t) {}

	Standalone(const Standalone&) = default;
	Standalone(Standalone&&) = default;
	Standalone& operator=(const Standalone&) = default;
	Standalone& operator=(Standalone&&) = default;

	// The source may point into this value's own arena, so the old arena goes only after the copy.
	Standalone& operator=(const T& t) {
		Arena fresh(t.expectedSize());
		ref() = T(fresh, t);
		arena() = std::move(fresh);
		return *this;
	}

	Arena& arena() { return *this; }
	const Arena& arena() const { return *this; }
	T& ref() { return *this; }
	const T& ref() const { return *this; }
};

// A copy of the bytes in an arena that is wiped when freed, for secrets.
inline Standalone<StringRef> makeStandaloneString(const uint8_t* data, int count) {
	if (count == 0) return Standalone<StringRef>();
	Arena arena;
	auto* copy = new (arena, WipeAfterUse()) uint8_t[count];
	std::memcpy(copy, data, count);
	return Standalone<StringRef>(StringRef(copy, count), arena);
}

template <class T>
struct Traceable<Standalone<T>> : Traceable<T> {};

template <class T>
struct std::hash<Standalone<T>> : std::hash<T> {};
