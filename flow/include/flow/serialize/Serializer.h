// How a record declares its fields, once, for every form: a member
//     template <class Ar> void serialize(Ar& ar) { serializer(ar, a, b, c); }
// or, for a type one does not own, a SerializeTraits<T> specialization with the same static
// function taking (Ar&, T&). Every archive (binary writers and readers, and the object form's
// walks) implements fields(items...), which serializer() forwards to, so the fields are named in
// one place and visited in one order by all of them.
#pragma once

#include <type_traits>

#include "flow/util/Void.h"

template <class T>
struct SerializeTraits;

// Stands in for an archive when testing whether a type can be serialized.
struct SerializeProbe {
	static constexpr bool isDeserializing = false;
	static constexpr bool isSerializing = true;
	template <class... Items>
	void fields(Items&...);
};

template <class T>
concept HasSerializeMember = requires(T& t, SerializeProbe& ar) {
	t.serialize(ar);
};
template <class T>
concept HasSerializeTraits = requires(T& t, SerializeProbe& ar) {
	SerializeTraits<T>::serialize(ar, t);
};
template <class T>
concept HasSerialize = HasSerializeMember<T> || HasSerializeTraits<T>;

template <class Ar, class T>
void callSerialize(Ar& ar, T& t) {
	if constexpr (HasSerializeTraits<T>)
		SerializeTraits<T>::serialize(ar, t);
	else
		t.serialize(ar);
}

// A record's fields, in declaration order. Call it exactly once per serialize().
template <class Ar, class... Items>
void serializer(Ar& ar, Items&... items) {
	ar.fields(items...);
}

// Void is a record without fields.
template <>
struct SerializeTraits<Void> {
	template <class Ar>
	static void serialize(Ar& ar, Void&) {
		serializer(ar);
	}
};
