// BinaryWriter: appends values in the binary form (serialize.h) to a buffer in its own arena,
// optionally after the 8-byte protocol version, and hands the bytes out without a copy.
#pragma once

#include <cstdint>
#include <cstring>

#include "flow/memory/Arena.h"
#include "flow/util/NonCopyable.h"
#include "flow/util/ProtocolVersion.h"
#include "flow/memory/Standalone.h"
#include "flow/memory/StringRef.h"
#include "flow/util/VersionOptions.h"
#include "flow/serialize/serialize.h"

class BinaryWriter : NonCopyable {
public:
	static constexpr bool isDeserializing = false;
	static constexpr bool isSerializing = true;

	explicit BinaryWriter(_IncludeVersion v) : m_protocolVersion(v.version) { *this << v.version; }
	explicit BinaryWriter(_Unversioned) {}
	explicit BinaryWriter(_PresetVersion v) : m_protocolVersion(v.version) {}

	// Room for n more bytes, which the caller fills; the old end of the data.
	uint8_t* writeBytes(int n) {
		if (int64_t(size) + n > allocated) grow(int64_t(size) + n);
		uint8_t* at = data + size;
		size += n;
		return at;
	}
	// n raw bytes, without a length.
	void serializeBytes(const void* bytes, int n) {
		if (n) std::memcpy(writeBytes(n), bytes, n);
	}
	void serializeBytes(StringRef bytes) { serializeBytes(bytes.begin(), bytes.size()); }

	template <class T>
	BinaryWriter& operator<<(const T& value) {
		binarySave(*this, value);
		return *this;
	}
	template <class... Items>
	void fields(Items&... items) {
		binaryFields(*this, items...);
	}

	// The bytes written so far, sharing the writer's arena.
	Standalone<StringRef> toValue() const { return Standalone<StringRef>(StringRef(data, size), arena); }
	template <class T, class VersionOptions>
	static Standalone<StringRef> toValue(const T& value, VersionOptions versionOptions) {
		BinaryWriter writer(versionOptions);
		writer << value;
		return writer.toValue();
	}

	ProtocolVersion protocolVersion() const { return m_protocolVersion; }
	const uint8_t* getData() const { return data; }
	int getLength() const { return size; }
	// Bytes allocated for the buffer (its growth steps are 480, 4064, then doubling).
	int getCapacity() const { return allocated; }

private:
	// Moves the data to a fresh arena of the next size step that holds `needed` bytes.
	void grow(int64_t needed);

	Arena arena;
	uint8_t* data = nullptr;
	int size = 0;
	int allocated = 0;
	ProtocolVersion m_protocolVersion;
};
