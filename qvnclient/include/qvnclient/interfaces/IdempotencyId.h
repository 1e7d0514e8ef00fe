// IdempotencyIdRef: the id a client gives a commit so that its outcome can be found again after
// commit_unknown_result: empty, or 16 to 255 bytes. A 16-byte id whose first 8 bytes (little-endian)
// are 256 or more is held by value, so it cannot be mistaken for a length; any other id is held as
// its length and a pointer to bytes an arena owns.
#pragma once

#include <cstdint>
#include <cstring>

#include "flow/actor/Error.h"
#include "flow/memory/Arena.h"
#include "flow/memory/StringRef.h"
#include "flow/serialize/ObjectSerializerTraits.h"

class IdempotencyIdRef {
public:
	IdempotencyIdRef() = default;
	// `id` must be empty or 16 to 255 bytes (internal_error otherwise) and outlive this value
	// unless it is held by value.
	explicit IdempotencyIdRef(StringRef id) {
		if (id.empty()) return;
		if (id.size() < 16 || id.size() >= 256) throw internal_error();
		if (id.size() == 16) {
			std::memcpy(words, id.begin(), 16);
			if (words[0] >= 256) return;
		}
		words[0] = uint64_t(id.size());
		words[1] = reinterpret_cast<uintptr_t>(id.begin());
	}
	IdempotencyIdRef(Arena& arena, const IdempotencyIdRef& other) : IdempotencyIdRef(other) {
		if (!other.byValue() && other.valid())
			words[1] = reinterpret_cast<uintptr_t>(StringRef(arena, other.toStringRef()).begin());
	}

	bool valid() const { return words[0] != 0; }
	bool byValue() const { return words[0] >= 256; }
	int size() const { return byValue() ? 16 : int(words[0]); }
	// Valid while this value (when held by value) or its bytes' arena lives.
	StringRef toStringRef() const {
		if (byValue()) return StringRef(reinterpret_cast<const uint8_t*>(words), 16);
		return StringRef(reinterpret_cast<const uint8_t*>(words[1]), int(words[0]));
	}

	bool operator==(const IdempotencyIdRef& other) const { return toStringRef() == other.toStringRef(); }

private:
	// By value: the id's bytes. Otherwise: the length, then the pointer.
	uint64_t words[2] = { 0, 0 };
};

// Written alone in the object form.
template <>
struct FileIdentifierFor<IdempotencyIdRef> {
	static constexpr FileIdentifier value = 3858470;
};

template <>
struct BytesTraits<IdempotencyIdRef> {
	static constexpr bool sharesEmpty = true;
	static uint32_t size(const IdempotencyIdRef& id) { return uint32_t(id.size()); }
	static void write(uint8_t* out, const IdempotencyIdRef& id) {
		if (id.size()) std::memcpy(out, id.toStringRef().begin(), size_t(id.size()));
	}
	template <class Context>
	static void read(IdempotencyIdRef& id, const uint8_t* bytes, uint32_t n, Context&) {
		id = IdempotencyIdRef(StringRef(bytes, int(n)));
	}
};
