// How each kind of value appears in the object form: inline scalars and fixed structs, byte
// strings, vectors, unions, wrappers and tables (records with a serialize member). The writer's
// and reader's walks (ObjectSaver.h, ObjectLoader.h) dispatch on objectKindOf<T>; a type joins a
// kind by specializing the matching traits template below.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <tuple>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "flow/actor/Error.h"
#include "flow/actor/ErrorOr.h"
#include "flow/serialize/FileIdentifier.h"
#include "flow/serialize/FlatBufferVTable.h"
#include "flow/memory/KeyValueRef.h"
#include "flow/util/Optional.h"
#include "flow/serialize/Serializer.h"
#include "flow/memory/Standalone.h"
#include "flow/memory/StringRef.h"
#include "flow/util/UID.h"
#include "flow/memory/VectorRef.h"
#include "flow/util/Void.h"

static_assert(std::endian::native == std::endian::little, "wire forms are little-endian and copied as they are");

template <class... Ts>
struct TypeList {};

// Traces "SerializationFailed" with the reason and throws serialization_failed: the end of every
// read of a malformed object-form message.
[[noreturn]] void failMalformedObjectMessage(const char* reason);

// ---- Inline values: scalars and fixed structs, stored in place in tables and vector cells.

template <class T>
concept ObjectScalar = std::is_arithmetic_v<T> || std::is_enum_v<T>;

// A fixed struct is stored in its natural layout (members at multiples of their alignment, zero
// gaps). A specialization provides
//   static std::tuple<M...> members(const T&);   // each M a scalar or a fixed struct
//   static T fromMembers(M...);
template <class T>
struct FixedStruct;
template <class T>
concept ObjectFixedStruct = requires(const T& t) {
	FixedStruct<T>::members(t);
};

template <class T>
concept ObjectInline = ObjectScalar<T> || ObjectFixedStruct<T>;

template <class T>
struct InlineLayout;

template <ObjectScalar T>
struct InlineLayout<T> {
	static constexpr uint32_t size = sizeof(T);
	static constexpr uint32_t align = sizeof(T);
	static void store(uint8_t* out, const T& value) { std::memcpy(out, &value, sizeof(T)); }
	static T load(const uint8_t* in) {
		if constexpr (std::is_same_v<T, bool>) {
			return *in != 0; // any other byte would be undefined as a bool
		} else {
			T value;
			std::memcpy(&value, in, sizeof(T));
			return value;
		}
	}
};

template <ObjectFixedStruct T>
struct InlineLayout<T> {
private:
	using Members = decltype(FixedStruct<T>::members(std::declval<const T&>()));
	static constexpr size_t count = std::tuple_size_v<Members>;
	template <size_t I>
	using Member = InlineLayout<std::tuple_element_t<I, Members>>;

	struct Placement {
		std::array<uint32_t, count> offsets{};
		uint32_t size = 0;
		uint32_t align = 1;
	};
	static constexpr Placement placement = []<size_t... I>(std::index_sequence<I...>) {
		Placement p;
		uint32_t at = 0;
		((at = (at + Member<I>::align - 1) / Member<I>::align * Member<I>::align, p.offsets[I] = at,
		  at += Member<I>::size, p.align = std::max(p.align, Member<I>::align)),
		 ...);
		p.size = (at + p.align - 1) / p.align * p.align;
		return p;
	}
	(std::make_index_sequence<count>());

public:
	static constexpr uint32_t size = placement.size;
	static constexpr uint32_t align = placement.align;

	static void store(uint8_t* out, const T& value) {
		std::memset(out, 0, size);
		[&]<size_t... I>(std::index_sequence<I...>) {
			const Members members = FixedStruct<T>::members(value);
			(Member<I>::store(out + placement.offsets[I], std::get<I>(members)), ...);
		}
		(std::make_index_sequence<count>());
	}
	static T load(const uint8_t* in) {
		return [&]<size_t... I>(std::index_sequence<I...>) {
			return FixedStruct<T>::fromMembers(Member<I>::load(in + placement.offsets[I])...);
		}
		(std::make_index_sequence<count>());
	}
};

template <>
struct FixedStruct<UID> {
	static std::tuple<uint64_t, uint64_t> members(const UID& id) { return {id.first(), id.second()}; }
	static UID fromMembers(uint64_t first, uint64_t second) { return UID(first, second); }
};

// ---- Byte strings: a 32-bit length and the bytes. A specialization provides
//   static constexpr bool sharesEmpty;            // empty ones use the message's shared zero word
//   static uint32_t size(const T&);
//   static void write(uint8_t* out, const T&);    // exactly size() bytes
//   template <class Context> static void read(T&, const uint8_t* bytes, uint32_t n, Context&);
template <class T>
struct BytesTraits;

// Keys and values are mostly short: up to 64 bytes are copied inline as two overlapping blocks
// rather than through a call, and the copy itself is inlined into the writer's loop.
[[gnu::always_inline]] inline void copyShortBytes(uint8_t* out, const uint8_t* in, int n) {
	auto twoBlocks = [&]<int Block>() {
		std::memcpy(out, in, Block);
		std::memcpy(out + n - Block, in + n - Block, Block);
	};
	if (n > 64)
		std::memcpy(out, in, n);
	else if (n >= 32)
		twoBlocks.template operator()<32>();
	else if (n >= 16)
		twoBlocks.template operator()<16>();
	else if (n >= 8)
		twoBlocks.template operator()<8>();
	else if (n >= 4)
		twoBlocks.template operator()<4>();
	else
		for (int i = 0; i < n; ++i)
			out[i] = in[i];
}

template <>
struct BytesTraits<StringRef> {
	static constexpr bool sharesEmpty = true;
	static uint32_t size(const StringRef& s) { return uint32_t(s.size()); }
	[[gnu::always_inline]] static void write(uint8_t* out, const StringRef& s) {
		copyShortBytes(out, s.begin(), s.size());
	}
	// Points into the message, which the reader's arena owns.
	template <class Context>
	static void read(StringRef& s, const uint8_t* bytes, uint32_t n, Context&) {
		s = n ? StringRef(bytes, int(n)) : StringRef();
	}
};

template <>
struct BytesTraits<std::string> {
	static constexpr bool sharesEmpty = true;
	static uint32_t size(const std::string& s) { return uint32_t(s.size()); }
	static void write(uint8_t* out, const std::string& s) { std::memcpy(out, s.data(), s.size()); }
	template <class Context>
	static void read(std::string& s, const uint8_t* bytes, uint32_t n, Context&) {
		s.assign(reinterpret_cast<const char*>(bytes), n);
	}
};

// One byte per element; never shares the empty word.
template <>
struct BytesTraits<std::vector<bool>> {
	static constexpr bool sharesEmpty = false;
	static uint32_t size(const std::vector<bool>& v) { return uint32_t(v.size()); }
	static void write(uint8_t* out, const std::vector<bool>& v) {
		for (bool b : v)
			*out++ = b ? 1 : 0;
	}
	template <class Context>
	static void read(std::vector<bool>& v, const uint8_t* bytes, uint32_t n, Context&) {
		v.resize(n);
		for (uint32_t i = 0; i < n; ++i)
			v[i] = bytes[i] != 0;
	}
};

// A PreSerialized VectorRef travels as one string: a count and the elements' string forms.
template <class T>
struct BytesTraits<VectorRef<T, VecSerStrategy::PreSerialized>> {
	using V = VectorRef<T, VecSerStrategy::PreSerialized>;
	static constexpr bool sharesEmpty = false;
	static uint32_t size(const V& v) { return uint32_t(preSerializedLength(v)); }
	// A cached size that no longer matches the elements (changed behind the vector's back) would
	// have sized the buffer wrongly: refuse before writing a byte.
	static void write(uint8_t* out, const V& v) {
		int64_t actual = 0;
		for (const T& element : v)
			actual += string_serialized_traits<T>::size(element);
		UNSTOPPABLE_ASSERT(actual == v._cached_size);
		savePreSerialized(out, v);
	}
	template <class Context>
	static void read(V& v, const uint8_t* bytes, uint32_t n, Context& context) {
		const uint8_t* const end = bytes + n;
		uint32_t count;
		if (n < sizeof(count)) context.fail("PreSerializedVectorTooShort");
		std::memcpy(&count, bytes, sizeof(count));
		const uint8_t* at = bytes + sizeof(count);
		// Every element's form takes a byte or more unless the type has no content; those are
		// held to the binary form's bound instead.
		const bool tooMany = std::is_empty_v<T>
		                         ? uint64_t(count) * sizeof(T) >= (100 << 20)
		                         : count > uint32_t(end - at) ||
		                               uint64_t(count) * sizeof(T) >= uint64_t(std::numeric_limits<int>::max());
		if (tooMany) context.fail("PreSerializedVectorCount");
		v = V();
		v.resize(context.arena(), int(count));
		for (T& element : v)
			at = string_serialized_traits<T>::load(at, end, element);
		if (at != end) context.fail("PreSerializedVectorLength");
		v._cached_size = int32_t(n - sizeof(count));
	}
};

// The string form of a key-value pair inside a PreSerialized vector: each string as a 32-bit
// length and its bytes.
template <>
struct string_serialized_traits<KeyValueRef> {
	static int32_t size(const KeyValueRef& kv) { return 8 + kv.key.size() + kv.value.size(); }
	static uint8_t* save(uint8_t* out, const KeyValueRef& kv) { return saveString(saveString(out, kv.key), kv.value); }
	static const uint8_t* load(const uint8_t* data, const uint8_t* end, KeyValueRef& kv) {
		return loadString(loadString(data, end, kv.key), end, kv.value);
	}

private:
	static uint8_t* saveString(uint8_t* out, const StringRef& s) {
		const uint32_t length = uint32_t(s.size());
		std::memcpy(out, &length, sizeof(length));
		if (length) std::memcpy(out + sizeof(length), s.begin(), length);
		return out + sizeof(length) + length;
	}
	static const uint8_t* loadString(const uint8_t* data, const uint8_t* end, StringRef& s) {
		uint32_t length;
		if (end - data < int64_t(sizeof(length))) failMalformedObjectMessage("PreSerializedElement");
		std::memcpy(&length, data, sizeof(length));
		data += sizeof(length);
		if (length > uint64_t(end - data)) failMalformedObjectMessage("PreSerializedElement");
		s = StringRef(data, int(length));
		return data + length;
	}
};

// ---- Vectors: a 32-bit count and one cell per element (inline values, or offsets to objects).
// A specialization provides Element, elementsAsTables (elements that are not tables are wrapped
// in a one-member table), size(), iteration, and
//   template <class Context, class ReadElement>
//   static void load(V&, uint32_t n, Context&, ReadElement&& read);  // read(k, Element&)
template <class V>
struct VectorTraits;

template <class T, class A>
requires(!std::is_same_v<T, bool>) struct VectorTraits<std::vector<T, A>> {
	using Element = T;
	static constexpr bool elementsAsTables = false;
	static size_t size(const std::vector<T, A>& v) { return v.size(); }
	template <class Context, class ReadElement>
	static void load(std::vector<T, A>& v, uint32_t n, Context&, ReadElement&& read) {
		v.clear();
		v.reserve(n);
		for (uint32_t k = 0; k < n; ++k) {
			T element{};
			read(k, element);
			v.push_back(std::move(element));
		}
	}
};

template <class T, class H, class E, class A>
struct VectorTraits<std::unordered_set<T, H, E, A>> {
	using Element = T;
	static constexpr bool elementsAsTables = true;
	static size_t size(const std::unordered_set<T, H, E, A>& s) { return s.size(); }
	template <class Context, class ReadElement>
	static void load(std::unordered_set<T, H, E, A>& s, uint32_t n, Context&, ReadElement&& read) {
		s.clear();
		s.reserve(n);
		for (uint32_t k = 0; k < n; ++k) {
			T element{};
			read(k, element);
			s.insert(std::move(element));
		}
	}
};

// The array goes into the reader's arena, exactly n elements for a fresh vector.
template <class T>
struct VectorTraits<VectorRef<T, VecSerStrategy::Elements>> {
	using Element = T;
	static constexpr bool elementsAsTables = false;
	static size_t size(const VectorRef<T>& v) { return size_t(v.size()); }
	template <class Context, class ReadElement>
	static void load(VectorRef<T>& v, uint32_t n, Context& context, ReadElement&& read) {
		if (uint64_t(n) * sizeof(T) >= uint64_t(std::numeric_limits<int>::max())) context.fail("VectorTooLarge");
		v = VectorRef<T>();
		v.resize(context.arena(), int(n));
		for (uint32_t k = 0; k < n; ++k)
			read(k, v[int(k)]);
	}
};

// ---- Unions: a one-byte tag (alternative index + 1, 0 for none) and an offset to the value.
// A specialization provides Alternatives, index() (-1 for no value), get<K>(), assign<K>() and
// reset(), the value a reader gives a missing or unknown alternative.
template <class U>
struct UnionTraits;

template <class... As>
struct UnionTraits<std::variant<As...>> {
	using U = std::variant<As...>;
	using Alternatives = TypeList<As...>;
	// A valueless variant names no alternative and fails the writer's range check.
	static int index(const U& u) { return u.valueless_by_exception() ? int(sizeof...(As)) : int(u.index()); }
	template <int K>
	static const auto& get(const U& u) {
		return std::get<K>(u);
	}
	template <int K, class A>
	static void assign(U& u, A&& value) {
		if (u.index() == K)
			std::get<K>(u) = std::forward<A>(value);
		else
			u.template emplace<K>(std::forward<A>(value));
	}
	static void reset(U& u) { u.template emplace<0>(); }
};

template <class T>
struct UnionTraits<Optional<T>> {
	using Alternatives = TypeList<T>;
	static int index(const Optional<T>& o) { return o.present() ? 0 : -1; }
	template <int K>
	static const T& get(const Optional<T>& o) {
		return o.get();
	}
	template <int K, class A>
	static void assign(Optional<T>& o, A&& value) {
		o = std::forward<A>(value);
	}
	static void reset(Optional<T>& o) { o.reset(); }
};

// The Error alternative of ErrorOr: only the 16-bit code travels.
struct ErrorCodeTable {
	uint16_t code = 0;
	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, code);
	}
};

// An Error member (an error reported inside a reply) has the same one-member table; a code from a
// peer is taken as unvalidated (codes above 30000 read as unknown_error).
template <>
struct SerializeTraits<Error> {
	template <class Ar>
	static void serialize(Ar& ar, Error& e) {
		uint16_t code = uint16_t(e.code());
		serializer(ar, code);
		if constexpr (Ar::isDeserializing) e = Error::fromUnvalidatedCode(code);
	}
};

template <class T>
struct UnionTraits<ErrorOr<T>> {
	using Alternatives = TypeList<ErrorCodeTable, T>;
	static int index(const ErrorOr<T>& e) { return e.isError() ? 0 : 1; }
	template <int K>
	static decltype(auto) get(const ErrorOr<T>& e) {
		if constexpr (K == 0)
			return ErrorCodeTable{uint16_t(e.getError().code())};
		else
			return e.get();
	}
	template <int K, class A>
	static void assign(ErrorOr<T>& e, A&& value) {
		if constexpr (K == 0)
			e = ErrorOr<T>(Error(value.code)); // flags are not sent; the code is not validated
		else
			e = ErrorOr<T>(std::forward<A>(value));
	}
	static void reset(ErrorOr<T>& e) { e = ErrorOr<T>(); }
};

// ---- Wrappers: the form of the wrapped value. A specialization provides Inner, inner() and
// afterRead(W&, Context&).
template <class W>
struct WrapperTraits;

// A Standalone read from a message shares the reader's arena, which owns the message.
template <class T>
struct WrapperTraits<Standalone<T>> {
	using Inner = T;
	static const T& inner(const Standalone<T>& s) { return s.ref(); }
	static T& inner(Standalone<T>& s) { return s.ref(); }
	template <class Context>
	static void afterRead(Standalone<T>& s, Context& context) {
		s.arena() = context.arena();
	}
};

// ---- Kinds.

enum class ObjectKind { Inline, Bytes, Vector, Union, Wrapper, Table };

template <class T>
concept ObjectBytes = requires {
	BytesTraits<T>::sharesEmpty;
};
template <class T>
concept ObjectVector = requires {
	typename VectorTraits<T>::Element;
};
template <class T>
concept ObjectUnion = requires {
	typename UnionTraits<T>::Alternatives;
};
template <class T>
concept ObjectWrapper = requires {
	typename WrapperTraits<T>::Inner;
};

template <class T>
constexpr ObjectKind objectKindOf() {
	if constexpr (ObjectInline<T>)
		return ObjectKind::Inline;
	else if constexpr (ObjectBytes<T>)
		return ObjectKind::Bytes;
	else if constexpr (ObjectVector<T>)
		return ObjectKind::Vector;
	else if constexpr (ObjectUnion<T>)
		return ObjectKind::Union;
	else if constexpr (ObjectWrapper<T>)
		return ObjectKind::Wrapper;
	else {
		static_assert(HasSerialize<T>, "this type has no object form: give it a serialize member or traits");
		return ObjectKind::Table;
	}
}
template <class T>
inline constexpr ObjectKind objectKind = objectKindOf<std::remove_cv_t<T>>();

// A wrapper stands in its table for what it wraps.
template <class T>
struct Unwrapped {
	using type = T;
};
template <ObjectWrapper T>
struct Unwrapped<T> {
	using type = typename Unwrapped<typename WrapperTraits<T>::Inner>::type;
};
template <class T>
using unwrapped_t = typename Unwrapped<std::remove_cv_t<T>>::type;

// Cell size and alignment of a vector's elements: inline values in place, everything else by
// a 4-byte offset.
template <class V>
struct VectorCells {
	using Element = unwrapped_t<typename VectorTraits<V>::Element>;
	static constexpr bool inlineCells = !VectorTraits<V>::elementsAsTables && objectKind<Element> == ObjectKind::Inline;
	static constexpr uint32_t size = [] {
		if constexpr (inlineCells)
			return InlineLayout<Element>::size;
		else
			return uint32_t(4);
	}();
	static constexpr uint32_t align = [] {
		if constexpr (inlineCells)
			return std::max<uint32_t>(4, InlineLayout<Element>::align);
		else
			return uint32_t(4);
	}();
	static_assert(objectKind<Element> != ObjectKind::Union, "vectors of unions have no object form");
};

// ---- EnsureTable<T>: T as a table whatever its kind (a one-member table unless T is one).

template <class T>
class EnsureTable {
public:
	EnsureTable() = default;
	EnsureTable(const T& value) : value(value) {}
	EnsureTable(T&& value) : value(std::move(value)) {}

	T& asUnderlyingType() { return value; }
	const T& asUnderlyingType() const { return value; }

	template <class Ar>
	void serialize(Ar& ar) {
		if constexpr (objectKind<T> == ObjectKind::Table)
			callSerialize(ar, value);
		else
			serializer(ar, value);
	}

private:
	T value;
};

// ---- Table layout of a member list.

template <class M>
constexpr auto memberSlots() {
	using T = unwrapped_t<M>;
	constexpr ObjectKind kind = objectKind<T>;
	if constexpr (kind == ObjectKind::Inline)
		return std::array<SlotLayout, 1>{SlotLayout{InlineLayout<T>::size, InlineLayout<T>::align}};
	else if constexpr (kind == ObjectKind::Union)
		return std::array<SlotLayout, 2>{SlotLayout{1, 1}, SlotLayout{4, 4}};
	else
		return std::array<SlotLayout, 1>{SlotLayout{4, 4}};
}

template <class... Ms>
constexpr auto tableSlots() {
	constexpr size_t n = (memberSlots<Ms>().size() + ... + 0);
	std::array<SlotLayout, n> slots{};
	[[maybe_unused]] size_t i = 0;
	(
	    [&] {
		    for (SlotLayout s : memberSlots<Ms>())
			    slots[i++] = s;
	    }(),
	    ...);
	return slots;
}

// The shared vtable of a table with these members.
template <class... Ms>
constexpr const uint16_t* vtableFor() {
	return VTableOf<tableSlots<std::remove_cv_t<Ms>...>()>::entries.data();
}

// The field area's alignment: the largest slot alignment, at least 4.
template <class... Ms>
constexpr uint32_t tableAlignment() {
	uint32_t align = 4;
	for (SlotLayout s : tableSlots<std::remove_cv_t<Ms>...>())
		align = std::max(align, s.align);
	return align;
}

// ---- File identifiers of the types these traits know.

template <>
struct FileIdentifierFor<Void> {
	static constexpr FileIdentifier value = 2010442;
};
template <>
struct FileIdentifierFor<UID> {
	static constexpr FileIdentifier value = 15597147;
};
template <>
struct FileIdentifierFor<StringRef> {
	static constexpr FileIdentifier value = 13300811;
};
template <class T>
struct FileIdentifierFor<Standalone<T>> : SameFileIdentifier<T> {};
template <class T>
struct FileIdentifierFor<EnsureTable<T>> : SameFileIdentifier<T> {};
template <class T>
struct FileIdentifierFor<ErrorOr<T>> : ComposedFileIdentifier<FileIdentifierWrapper::ErrorOr, T> {};
template <class T>
struct FileIdentifierFor<Optional<T>> : ComposedFileIdentifier<FileIdentifierWrapper::Optional, T> {};
template <class T, VecSerStrategy S>
struct FileIdentifierFor<VectorRef<T, S>> : ComposedFileIdentifier<FileIdentifierWrapper::VectorRef, T> {};
template <class T, class A>
struct FileIdentifierFor<std::vector<T, A>> : ComposedFileIdentifier<FileIdentifierWrapper::Vector, T> {};
template <class T, class H, class E, class A>
struct FileIdentifierFor<std::unordered_set<T, H, E, A>>
    : ComposedFileIdentifier<FileIdentifierWrapper::UnorderedSet, T> {};
