// For golden-message tests: assembles object-form messages by hand, independently of the writer
// (each vtable placed just before its table, children after their parents), and reads back the
// vtable of a message's tables. Positions are byte offsets from the start of the message.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "flow/memory/Standalone.h"
#include "flow/memory/StringRef.h"
#include "flow/serialize/FileIdentifier.h"
#include "flow/serialize/ObjectSerializer.h"

class HandAssembledMessage {
public:
	// Root offset (filled by root()) and the identifier at bytes 4-7.
	explicit HandAssembledMessage(FileIdentifier identifier) : bytes(8, 0) { put32(4, identifier); }

	// A vtable (its own size, the table's length, one field offset per member; below 4 is an
	// absent member) followed by a zeroed table; returns the table's position.
	uint32_t table(const std::vector<uint16_t>& vtable) {
		align(2);
		const auto vtableAt = uint32_t(bytes.size());
		for (uint16_t entry : vtable) {
			bytes.push_back(uint8_t(entry));
			bytes.push_back(uint8_t(entry >> 8));
		}
		align(8);
		const auto at = uint32_t(bytes.size());
		bytes.resize(at + vtable[1], 0);
		put32(at, at - vtableAt);
		return at;
	}
	// A 32-bit length and the bytes; returns its position.
	uint32_t string(const std::string& text) {
		align(4);
		const auto at = uint32_t(bytes.size());
		bytes.resize(at + 4 + text.size() + 1, 0);
		put32(at, uint32_t(text.size()));
		std::memcpy(bytes.data() + at + 4, text.data(), text.size());
		return at;
	}
	// A count and n zeroed offset cells (filled with offsetTo(cellOf(...), ...)).
	uint32_t vector(uint32_t n) {
		align(4);
		const auto at = uint32_t(bytes.size());
		bytes.resize(at + 4 + 4 * n, 0);
		put32(at, n);
		return at;
	}
	// A 32-bit value on its own (the target of a union's scalar alternative).
	uint32_t word(uint32_t value) {
		align(4);
		const auto at = uint32_t(bytes.size());
		bytes.resize(at + 4, 0);
		put32(at, value);
		return at;
	}
	static uint32_t cellOf(uint32_t vectorAt, uint32_t k) { return vectorAt + 4 + 4 * k; }

	void root(uint32_t tableAt) { put32(0, tableAt); }
	void offsetTo(uint32_t fieldAt, uint32_t target) { put32(fieldAt, target - fieldAt); }
	void put8(uint32_t at, uint8_t value) { bytes[at] = value; }
	void put16(uint32_t at, uint16_t value) { std::memcpy(bytes.data() + at, &value, 2); }
	void put32(uint32_t at, uint32_t value) { std::memcpy(bytes.data() + at, &value, 4); }
	void put64(uint32_t at, uint64_t value) { std::memcpy(bytes.data() + at, &value, 8); }

	// The message, with `prefix` (for example an 8-byte version) in front.
	Standalone<StringRef> toStringRef(const std::vector<uint8_t>& prefix = {}) const {
		std::string all(prefix.begin(), prefix.end());
		all.append(bytes.begin(), bytes.end());
		return Standalone<StringRef>(StringRef(all));
	}

	std::vector<uint8_t> bytes;

private:
	void align(uint32_t n) {
		while (bytes.size() % n)
			bytes.push_back(0);
	}
};

// The vtable of the table at `tableAt` of `message`, as its 16-bit entries.
inline std::vector<uint16_t> vtableAt(StringRef message, uint32_t tableAt) {
	int32_t distance;
	std::memcpy(&distance, message.begin() + tableAt, 4);
	const uint8_t* vtable = message.begin() + tableAt - distance;
	uint16_t size;
	std::memcpy(&size, vtable, 2);
	std::vector<uint16_t> entries(size / 2);
	std::memcpy(entries.data(), vtable, size);
	return entries;
}

// The position of the table that member `member` of the table at `tableAt` refers to.
inline uint32_t memberTableAt(StringRef message, uint32_t tableAt, int member) {
	const std::vector<uint16_t> vtable = vtableAt(message, tableAt);
	const uint32_t fieldAt = tableAt + vtable[2 + member];
	uint32_t offset;
	std::memcpy(&offset, message.begin() + fieldAt, 4);
	return fieldAt + offset;
}

// The vtable of a message's own table: the one its root table's only member refers to.
inline std::vector<uint16_t> messageTableVTable(StringRef message) {
	uint32_t rootAt;
	std::memcpy(&rootAt, message.begin(), 4);
	return vtableAt(message, memberTableAt(message, rootAt, 0));
}

// A message of type `identifier` whose own table has no members at all.
inline Standalone<StringRef> emptyTableMessage(FileIdentifier identifier) {
	HandAssembledMessage message(identifier);
	const uint32_t root = message.table({6, 8, 4});
	message.root(root);
	message.offsetTo(root + 4, message.table({4, 4}));
	return message.toStringRef();
}

// A message whose root table has no member: the item itself is absent.
inline Standalone<StringRef> emptyRootMessage(FileIdentifier identifier) {
	HandAssembledMessage message(identifier);
	message.root(message.table({4, 4}));
	return message.toStringRef();
}

// `message` written by the object writer, unversioned.
template <class T>
Standalone<StringRef> objectBytes(const T& message) {
	ObjectWriter writer((_Unversioned()));
	writer.serialize(message);
	return writer.toStringRef();
}

// A message of type T read from `bytes`, which it may point into.
template <class T>
T objectRead(const Standalone<StringRef>& bytes) {
	T message;
	ObjectReader reader(bytes.begin(), bytes.size(), bytes.arena(), _Unversioned());
	reader.deserialize(message);
	return message;
}
