// Tuple: the order-preserving encoding of a sequence of typed elements into one byte string.
// Packed tuples compare bytewise in the order of their elements, so they serve as database keys
// (through Subspace) and as small self-describing values. The stored format is read by other
// clients and versions: its codes never change.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "flow/memory/VectorRef.h"
#include "qvnclient/types/KeyRange.h"
#include "qvnclient/types/TupleVersionstamp.h"

// The value of a user-type element: a code 0x40-0x4F and everything after it.
struct TupleUserType {
	uint8_t code = 0;
	Standalone<StringRef> payload;

	bool operator==(const TupleUserType& other) const {
		return code == other.code && StringRef(payload) == StringRef(other.payload);
	}
};

class Tuple {
public:
	enum Type { NULL_TYPE, INT, BYTES, UTF8, BOOL, FLOAT, DOUBLE, VERSIONSTAMP, USER_TYPE };

	// Byte-string contents to be written as a UTF8 element rather than BYTES.
	struct UnicodeStr {
		StringRef str;
		explicit UnicodeStr(StringRef str) : str(str) {}
	};

	Tuple() = default;
	// A copy shares the packed bytes but not their spare capacity, so that appending to either
	// copy never writes over bytes the other one reads.
	Tuple(const Tuple& other) : data(sharedPrefix(other.data)), offsets(other.offsets) {}
	Tuple& operator=(const Tuple& other) {
		data = sharedPrefix(other.data);
		offsets = other.offsets;
		return *this;
	}
	Tuple(Tuple&&) = default;
	Tuple& operator=(Tuple&&) = default;

	// The tuple packed in `bytes` (copied); user-type codes and unknown codes throw
	// invalid_tuple_data_type. With skipIncomplete a cut-short last element is dropped.
	static Tuple unpack(StringRef bytes, bool skipIncomplete = false);
	// The same, accepting a user-type element (which runs to the end).
	static Tuple unpackUserType(StringRef bytes, bool skipIncomplete = false);

	Tuple& append(StringRef str, bool utf8 = false);
	Tuple& append(const UnicodeStr& str) { return append(str.str, true); }
	Tuple& appendUtf8(StringRef str) { return append(str, true); }
	Tuple& append(int64_t value);
	Tuple& append(int32_t value) { return append(int64_t(value)); }
	Tuple& append(bool value);
	Tuple& append(float value);
	Tuple& append(double value);
	Tuple& append(std::nullptr_t) { return appendNull(); }
	Tuple& appendNull();
	Tuple& append(const TupleVersionstamp& versionstamp);
	Tuple& append(const TupleUserType& userType);
	// Every element of the other tuple.
	Tuple& append(const Tuple& other);
	// The bytes as one element, unchecked.
	Tuple& appendRaw(StringRef bytes);
	// Literals and std::string convert to byte strings rather than to bool.
	Tuple& append(const char* str) { return append(StringRef(std::string_view(str))); }
	Tuple& append(const std::string& str) { return append(StringRef(str)); }

	size_t size() const { return offsets.size(); }
	bool empty() const { return offsets.empty(); }
	// The packed bytes, sharing this tuple's arena.
	Standalone<StringRef> pack() const {
		return Standalone<StringRef>(StringRef(data.begin(), data.size()), data.arena());
	}

	Type getType(size_t index) const;
	int64_t getInt(size_t index, bool allowIncomplete = false) const;
	float getFloat(size_t index) const;
	double getDouble(size_t index) const;
	bool getBool(size_t index) const;
	Standalone<StringRef> getString(size_t index) const;
	TupleVersionstamp getVersionstamp(size_t index) const;
	TupleUserType getUserType(size_t index) const;

	// Element i's packed bytes, code included; empty past the end.
	StringRef rawElement(size_t index) const;
	// Elements [start, end), end clipped to size(); empty when start >= end or start >= size().
	Tuple subTuple(size_t start, size_t end = std::numeric_limits<size_t>::max()) const;
	// Every key that extends this tuple packed with `t` by further elements.
	KeyRange range(const Tuple& t = Tuple()) const;

	// Elements joined by ", ", in parentheses when there are several.
	std::string toString() const;

	static bool isUserType(uint8_t code) { return (code & 0xF0) == 0x40; }

	bool operator==(const Tuple& other) const { return StringRef(pack()) == StringRef(other.pack()); }

private:
	Tuple(StringRef bytes, bool skipIncomplete, bool acceptUserTypes);

	// The element's bytes after its code, up to the next element.
	StringRef body(size_t index) const;
	uint8_t code(size_t index) const;
	size_t elementEnd(size_t index) const;
	void checkIndex(size_t index) const;
	static Standalone<VectorRef<uint8_t>> sharedPrefix(const Standalone<VectorRef<uint8_t>>& bytes) {
		return Standalone<VectorRef<uint8_t>>(VectorRef<uint8_t>(const_cast<uint8_t*>(bytes.begin()), bytes.size()),
		                                      bytes.arena());
	}
	void appendBytes(const uint8_t* bytes, int count) { data.append(data.arena(), bytes, count); }

	Standalone<VectorRef<uint8_t>> data;
	std::vector<size_t> offsets;
};

namespace detail {
template <class T>
void appendToTuple(Tuple& t, const T& v) {
	if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>)
		t.append(int64_t(v));
	else
		t.append(v);
}
} // namespace detail

// A tuple of the values in argument order, each appended by the operation of its type.
template <class... Values>
Tuple makeTuple(const Values&... values) {
	Tuple t;
	(detail::appendToTuple(t, values), ...);
	return t;
}
