// File identifiers: the 32-bit constant of every type that can be the item of an object-form
// message, written at bytes 4-7 of the message and checked by the reader. Wrappers compose the
// wrapped type's identifier with their number (see FileIdentifierWrapper).
#pragma once

#include <concepts>
#include <cstdint>
#include <stdexcept>

using FileIdentifier = uint32_t;

// A type declares `static constexpr FileIdentifier file_identifier = N;`, or (for a type it does
// not own) specializes FileIdentifierFor<T> with `static constexpr FileIdentifier value`. A
// specialization wins over a member, so wrappers that inherit a member still compose.
template <class T>
struct FileIdentifierFor {};

template <class T>
concept HasFileIdentifierTrait = requires {
	{ FileIdentifierFor<T>::value } -> std::convertible_to<FileIdentifier>;
};
template <class T>
concept HasFileIdentifierMember = requires {
	{ T::file_identifier } -> std::convertible_to<FileIdentifier>;
};
template <class T>
concept HasFileIdentifier = HasFileIdentifierTrait<T> || HasFileIdentifierMember<T>;

template <HasFileIdentifier T>
inline constexpr FileIdentifier file_identifier_v = [] {
	if constexpr (HasFileIdentifierTrait<T>)
		return FileIdentifier(FileIdentifierFor<T>::value);
	else
		return FileIdentifier(T::file_identifier);
}();

// The number each wrapper puts above the wrapped identifier.
enum class FileIdentifierWrapper : uint8_t {
	ReplyPromise = 1,
	ErrorOr = 2,
	VectorRef = 3,
	Optional = 4,
	Vector = 5,
	UnorderedSet = 6,
};

// Into bits 24-27 over a plain identifier, into bits 28-31 over one that is already composed.
// Three levels of wrapping have no identifier: using one fails to compile.
consteval FileIdentifier composeFileIdentifier(FileIdentifierWrapper wrapper, FileIdentifier inner) {
	const auto number = FileIdentifier(wrapper);
	if ((inner >> 24) == 0) return (number << 24) | inner;
	if ((inner >> 28) == 0) return (number << 28) | inner;
	throw std::logic_error("file identifiers compose at most two wrappers");
}

// Base of the specializations of wrapper types: no identifier when the wrapped type has none.
template <FileIdentifierWrapper Wrapper, class T>
struct ComposedFileIdentifier {};
template <FileIdentifierWrapper Wrapper, HasFileIdentifier T>
struct ComposedFileIdentifier<Wrapper, T> {
	static constexpr FileIdentifier value = composeFileIdentifier(Wrapper, file_identifier_v<T>);
};

// Wrappers that keep the wrapped type's identifier (Standalone, EnsureTable).
template <class T>
struct SameFileIdentifier {};
template <HasFileIdentifier T>
struct SameFileIdentifier<T> {
	static constexpr FileIdentifier value = file_identifier_v<T>;
};

// Plain ints are identified so that sets and vectors of them compose.
template <>
struct FileIdentifierFor<int> {
	static constexpr FileIdentifier value = 0x052935;
};
