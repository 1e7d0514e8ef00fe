// The plain binary form of stored values: little-endian, untagged, fields back to back in their
// declared order, byte strings and containers led by a signed 32-bit length or count. This
// header says how each kind of value is written and read (binarySave, binaryLoad); the archives
// are BinaryWriter.h and BinaryReader.h. Counts and lengths read from storage are checked against
// the bytes left before anything is reserved; a bad value fails with serialization_failed.
//
// A writer archive provides writeBytes(n) and protocolVersion(); a reader archive readBytes(n)
// (failing when fewer remain), remaining(), arenaRead(n) (bytes that live as long as the reader's
// arena), arena() and protocolVersion().
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "flow/actor/Assert.h"
#include "flow/memory/KeyValueRef.h"
#include "flow/util/Optional.h"
#include "flow/util/ProtocolVersion.h"
#include "flow/serialize/Serializer.h"
#include "flow/memory/Standalone.h"
#include "flow/memory/StringRef.h"
#include "flow/util/UID.h"
#include "flow/memory/VectorRef.h"
#include "flow/util/VersionOptions.h"

// The binary form of a type that is neither a number nor a record: a specialization provides
//   template <class Ar> static void save(Ar&, const T&);
//   template <class Ar> static void load(Ar&, T&);
template <class T>
struct BinaryForm;

template <class T>
concept HasBinaryForm = requires {
	sizeof(BinaryForm<T>);
};

template <class Ar, class T>
void binarySave(Ar& ar, const T& value) {
	if constexpr (HasBinaryForm<T>) {
		BinaryForm<T>::save(ar, value);
	} else if constexpr (std::is_arithmetic_v<T> || std::is_enum_v<T>) {
		std::memcpy(ar.writeBytes(int(sizeof(T))), &value, sizeof(T));
	} else {
		static_assert(HasSerialize<T>, "this type has no binary form");
		callSerialize(ar, const_cast<T&>(value));
	}
}

template <class Ar, class T>
void binaryLoad(Ar& ar, T& value) {
	if constexpr (HasBinaryForm<T>) {
		BinaryForm<T>::load(ar, value);
	} else if constexpr (std::is_same_v<T, bool>) {
		value = *ar.readBytes(1) != 0;
	} else if constexpr (std::is_arithmetic_v<T> || std::is_enum_v<T>) {
		std::memcpy(&value, ar.readBytes(int(sizeof(T))), sizeof(T));
	} else {
		static_assert(HasSerialize<T>, "this type has no binary form");
		callSerialize(ar, value);
	}
}

// After a composite value (a record's fields, a text, a byte array, a vector, a map, a variant)
// the archive must carry a valid version: unversioned archives hold plain numbers only.
template <class Ar>
void checkArchiveVersion(const Ar& ar) {
	ASSERT(ar.protocolVersion().isValid());
}

// The fields of a record, for both directions.
template <class Ar, class... Items>
void binaryFields(Ar& ar, Items&... items) {
	if constexpr (Ar::isDeserializing)
		(binaryLoad(ar, items), ...);
	else
		(binarySave(ar, std::as_const(items)), ...);
	checkArchiveVersion(ar);
}

// A count or length read from storage: not negative, and (for elements that take bytes) not more
// than the bytes left; elements without content are held to the 100 MiB bound of arena vectors.
template <class Element, class Ar>
int readCount(Ar& ar) {
	int32_t count;
	binaryLoad(ar, count);
	const bool tooMany = std::is_empty_v<Element> ? uint64_t(uint32_t(count)) * sizeof(Element) >= (100 << 20)
	                                              : count < 0 || count > ar.remaining();
	if (tooMany) failSerialization();
	return count;
}

template <>
struct BinaryForm<UID> {
	template <class Ar>
	static void save(Ar& ar, const UID& id) {
		binarySave(ar, id.first());
		binarySave(ar, id.second());
	}
	template <class Ar>
	static void load(Ar& ar, UID& id) {
		uint64_t first, second;
		binaryLoad(ar, first);
		binaryLoad(ar, second);
		id = UID(first, second);
	}
};

// Types whose binary form is a fixed run of bytes, so that a vector of them is read with one
// bounds check: plain numbers (bool aside, which is normalised) and enums, and UIDs.
template <class T>
inline constexpr int fixedBinarySize =
    !std::is_same_v<T, bool> && (std::is_arithmetic_v<T> || std::is_enum_v<T>) ? int(sizeof(T)) : 0;
template <>
inline constexpr int fixedBinarySize<UID> = 16;

template <class T>
T loadFixedBinary(const uint8_t* bytes) {
	if constexpr (std::is_same_v<T, UID>) {
		uint64_t halves[2];
		std::memcpy(halves, bytes, sizeof(halves));
		return UID(halves[0], halves[1]);
	} else {
		T value;
		std::memcpy(&value, bytes, sizeof(T));
		return value;
	}
}

template <>
struct BinaryForm<ProtocolVersion> {
	template <class Ar>
	static void save(Ar& ar, const ProtocolVersion& v) {
		binarySave(ar, v.version());
	}
	template <class Ar>
	static void load(Ar& ar, ProtocolVersion& v) {
		uint64_t raw;
		binaryLoad(ar, raw);
		v = ProtocolVersion(raw);
	}
};

template <>
struct BinaryForm<StringRef> {
	template <class Ar>
	static void save(Ar& ar, const StringRef& s) {
		checkArchiveVersion(ar);
		binarySave(ar, int32_t(s.size()));
		if (s.size()) std::memcpy(ar.writeBytes(s.size()), s.begin(), s.size());
	}
	template <class Ar>
	static void load(Ar& ar, StringRef& s) {
		const int length = readCount<uint8_t>(ar);
		s = StringRef(ar.arenaRead(length), length);
	}
};

// A Standalone read through a reader shares the reader's arena, which holds what it refers to.
template <class T>
struct BinaryForm<Standalone<T>> {
	template <class Ar>
	static void save(Ar& ar, const Standalone<T>& s) {
		binarySave(ar, s.ref());
	}
	template <class Ar>
	static void load(Ar& ar, Standalone<T>& s) {
		binaryLoad(ar, s.ref());
		s.arena() = ar.arena();
	}
};

template <>
struct BinaryForm<std::string> {
	template <class Ar>
	static void save(Ar& ar, const std::string& s) {
		binarySave(ar, int32_t(s.size()));
		std::memcpy(ar.writeBytes(int(s.size())), s.data(), s.size());
		checkArchiveVersion(ar);
	}
	template <class Ar>
	static void load(Ar& ar, std::string& s) {
		const int length = readCount<uint8_t>(ar);
		s.assign(reinterpret_cast<const char*>(ar.readBytes(length)), length);
		checkArchiveVersion(ar);
	}
};

template <size_t N>
struct BinaryForm<std::array<uint8_t, N>> {
	template <class Ar>
	static void save(Ar& ar, const std::array<uint8_t, N>& bytes) {
		std::memcpy(ar.writeBytes(int(N)), bytes.data(), N);
		checkArchiveVersion(ar);
	}
	template <class Ar>
	static void load(Ar& ar, std::array<uint8_t, N>& bytes) {
		std::memcpy(bytes.data(), ar.readBytes(int(N)), N);
		checkArchiveVersion(ar);
	}
};

template <class T>
struct BinaryForm<Optional<T>> {
	template <class Ar>
	static void save(Ar& ar, const Optional<T>& o) {
		binarySave(ar, o.present());
		if (o.present()) binarySave(ar, o.get());
	}
	template <class Ar>
	static void load(Ar& ar, Optional<T>& o) {
		bool present;
		binaryLoad(ar, present);
		if (!present) {
			o.reset();
			return;
		}
		binaryLoad(ar, o.emplace());
	}
};

template <class T, class A>
struct BinaryForm<std::vector<T, A>> {
	template <class Ar>
	static void save(Ar& ar, const std::vector<T, A>& v) {
		binarySave(ar, int32_t(v.size()));
		for (const auto& element : v) {
			if constexpr (std::is_same_v<T, bool>)
				binarySave(ar, bool(element)); // vector<bool> hands out proxies
			else
				binarySave(ar, element);
		}
		checkArchiveVersion(ar);
	}
	template <class Ar>
	static void load(Ar& ar, std::vector<T, A>& v) {
		const int count = readCount<T>(ar);
		v.clear();
		constexpr int size = fixedBinarySize<T>;
		if constexpr (size != 0) {
			if (int64_t(count) * size > ar.remaining()) failSerialization();
			const uint8_t* bytes = ar.readBytes(count * size);
			v.reserve(count);
			for (int i = 0; i < count; ++i)
				v.push_back(loadFixedBinary<T>(bytes + int64_t(i) * size));
			checkArchiveVersion(ar);
			return;
		}
		v.reserve(count);
		for (int i = 0; i < count; ++i) {
			T element{};
			binaryLoad(ar, element);
			v.push_back(std::move(element));
		}
		checkArchiveVersion(ar);
	}
};

// Both strategies share the binary form: a count and the elements. The limit on the in-memory
// size holds whatever the knobs say.
template <class T, VecSerStrategy S>
struct BinaryForm<VectorRef<T, S>> {
	template <class Ar>
	static void save(Ar& ar, const VectorRef<T, S>& v) {
		binarySave(ar, int32_t(v.size()));
		for (const T& element : v)
			binarySave(ar, element);
	}
	template <class Ar>
	static void load(Ar& ar, VectorRef<T, S>& v) {
		int32_t length;
		binaryLoad(ar, length);
		if (uint64_t(uint32_t(length)) * sizeof(T) >= (100 << 20)) failSerialization();
		if (!std::is_empty_v<T> && length > ar.remaining()) failSerialization();
		v = VectorRef<T, S>();
		v.resize(ar.arena(), length);
		for (T& element : v)
			binaryLoad(ar, element);
	}
};

template <class K, class V, class C, class A>
struct BinaryForm<std::map<K, V, C, A>> {
	template <class Ar>
	static void save(Ar& ar, const std::map<K, V, C, A>& m) {
		binarySave(ar, int32_t(m.size()));
		for (const auto& [key, value] : m) {
			binarySave(ar, key);
			binarySave(ar, value);
		}
		checkArchiveVersion(ar);
	}
	// A repeated key keeps its first value.
	template <class Ar>
	static void load(Ar& ar, std::map<K, V, C, A>& m) {
		int32_t count;
		binaryLoad(ar, count);
		if (count > ar.remaining()) failSerialization();
		m.clear();
		for (int i = 0; i < count; ++i) {
			K key{};
			V value{};
			binaryLoad(ar, key);
			binaryLoad(ar, value);
			m.emplace(std::move(key), std::move(value));
		}
		checkArchiveVersion(ar);
	}
};

template <class... Vs>
struct BinaryForm<std::variant<Vs...>> {
	template <class Ar>
	static void save(Ar& ar, const std::variant<Vs...>& v) {
		if (v.valueless_by_exception()) throw std::bad_variant_access();
		binarySave(ar, uint8_t(v.index()));
		std::visit([&](const auto& alternative) { binarySave(ar, alternative); }, v);
		checkArchiveVersion(ar);
	}
	template <class Ar>
	static void load(Ar& ar, std::variant<Vs...>& v) {
		uint8_t index;
		binaryLoad(ar, index);
		if (index >= sizeof...(Vs)) failSerialization();
		[&]<size_t... I>(std::index_sequence<I...>) {
			((index == I ? (binaryLoad(ar, v.template emplace<I>()), true) : false) || ...);
		}
		(std::index_sequence_for<Vs...>());
		checkArchiveVersion(ar);
	}
};

template <class A, class B>
struct BinaryForm<std::pair<A, B>> {
	template <class Ar>
	static void save(Ar& ar, const std::pair<A, B>& p) {
		binarySave(ar, p.first);
		binarySave(ar, p.second);
	}
	template <class Ar>
	static void load(Ar& ar, std::pair<A, B>& p) {
		binaryLoad(ar, p.first);
		binaryLoad(ar, p.second);
	}
};

// A key and a value, in both forms.
template <>
struct SerializeTraits<KeyValueRef> {
	template <class Ar>
	static void serialize(Ar& ar, KeyValueRef& kv) {
		serializer(ar, kv.key, kv.value);
	}
};
