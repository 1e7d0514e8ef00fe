// BinaryReader and ArenaReader: read values in the binary form (serialize.h) from a byte range,
// optionally after a checked 8-byte protocol version. A BinaryReader copies the bytes a value
// refers to into an arena of its own; an ArenaReader leaves them in the input, which the caller's
// arena owns. When the version header carries the object-form flag, every value whose type has a
// file identifier is read as an object-form message that starts after the header.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "flow/memory/Arena.h"
#include "flow/serialize/FileIdentifier.h"
#include "flow/util/NonCopyable.h"
#include "flow/serialize/ObjectSerializer.h"
#include "flow/util/Optional.h"
#include "flow/util/ProtocolVersion.h"
#include "flow/memory/StringRef.h"
#include "flow/util/VersionOptions.h"
#include "flow/serialize/serialize.h"

// Values of these types are read in the object form after a header with the object-form flag.
template <class T>
concept ReadsAsObject = HasFileIdentifier<T> && !std::is_arithmetic_v<T> && !std::is_enum_v<T>;

// What both readers share; Self is the reader, which supplies arenaRead and the object part's
// arena.
template <class Self>
class BinaryDecoder : NonCopyable {
public:
	static constexpr bool isDeserializing = true;
	static constexpr bool isSerializing = false;

	// The current position, advanced by n; fails (position unchanged) when fewer bytes remain.
	const uint8_t* readBytes(int n) {
		if (n < 0 || n > end - begin) failSerialization();
		const uint8_t* at = begin;
		begin += n;
		return at;
	}
	int remaining() const { return int(end - begin); }
	bool empty() const { return begin == end; }

	template <class T>
	Self& operator>>(T& value) {
		if constexpr (ReadsAsObject<T>) {
			if (objectPart.present()) {
				const ObjectPart& part = objectPart.get();
				ObjectReader reader(part.start, part.length, part.arena, part.version);
				reader.deserialize(value);
				return self();
			}
		}
		binaryLoad(self(), value);
		return self();
	}
	template <class... Items>
	void fields(Items&... items) {
		binaryFields(self(), items...);
	}

	// Reads and checks the version header; with the object-form flag the rest is a message.
	void readProtocolVersion() {
		uint64_t header;
		std::memcpy(&header, readBytes(sizeof(header)), sizeof(header));
		m_protocolVersion = checkVersionHeader(header);
		if (m_protocolVersion.hasObjectFormFlag()) makeObjectPart();
	}
	void setProtocolVersion(ProtocolVersion v) {
		m_protocolVersion = v;
		if (v.hasObjectFormFlag()) makeObjectPart();
	}

	// Look-ahead: remember the position, and come back to it once.
	void savePosition() { check = begin; }
	void restorePosition() {
		UNSTOPPABLE_ASSERT(check != nullptr);
		begin = check;
		check = nullptr;
	}

	ProtocolVersion protocolVersion() const { return m_protocolVersion; }
	Arena& arena() { return arena_; }

protected:
	BinaryDecoder(const uint8_t* begin, const uint8_t* end, Arena arena) : begin(begin), end(end), arena_(arena) {}

	void applyVersionOptions(_IncludeVersion) { readProtocolVersion(); }
	void applyVersionOptions(_PresetVersion preset) { setProtocolVersion(preset.version); }
	void applyVersionOptions(_Unversioned) {}

	struct ObjectPart {
		ProtocolVersion version;
		const uint8_t* start;
		int length;
		Arena arena;
	};

	void makeObjectPart() {
		ObjectPart part;
		setReadProtocolVersion(&part.version, m_protocolVersion);
		part.start = begin;
		part.length = int(end - begin);
		self().shareObjectPart(part);
		objectPart = part;
	}

	Self& self() { return static_cast<Self&>(*this); }

	const uint8_t* begin;
	const uint8_t* end;
	const uint8_t* check = nullptr;
	Arena arena_;
	ProtocolVersion m_protocolVersion;
	Optional<ObjectPart> objectPart;
};

// Over bytes the caller keeps alive while reading; values own copies in the reader's arena.
class BinaryReader : public BinaryDecoder<BinaryReader> {
public:
	template <class VersionOptions>
	BinaryReader(const void* data, int length, VersionOptions versionOptions)
	    : BinaryDecoder(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + length, Arena()) {
		applyVersionOptions(versionOptions);
	}

	// n bytes copied into the reader's arena.
	const uint8_t* arenaRead(int n) {
		const uint8_t* at = readBytes(n);
		if (n == 0) return nullptr;
		auto* copy = static_cast<uint8_t*>(arena_.allocate(n));
		std::memcpy(copy, at, n);
		return copy;
	}

	template <class T, class VersionOptions>
	static T fromStringRef(StringRef data, VersionOptions versionOptions) {
		T value;
		BinaryReader reader(data.begin(), data.size(), versionOptions);
		reader >> value;
		return value;
	}

private:
	friend class BinaryDecoder<BinaryReader>;
	// The message is copied once into a fresh arena, which the values read from it share.
	void shareObjectPart(ObjectPart& part) {
		auto* copy = static_cast<uint8_t*>(part.arena.allocateAligned(part.length, 8));
		if (part.length) std::memcpy(copy, part.start, part.length);
		part.start = copy;
	}
};

// Over bytes that `arena` owns; values point into them and share that arena.
class ArenaReader : public BinaryDecoder<ArenaReader> {
public:
	template <class VersionOptions>
	ArenaReader(Arena arena, StringRef input, VersionOptions versionOptions)
	    : BinaryDecoder(input.begin(), input.end(), arena) {
		applyVersionOptions(versionOptions);
	}

	const uint8_t* arenaRead(int n) { return readBytes(n); }

private:
	friend class BinaryDecoder<ArenaReader>;
	void shareObjectPart(ObjectPart& part) { part.arena = arena_; }
};
