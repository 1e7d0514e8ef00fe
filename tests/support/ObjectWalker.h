// ObjectWalker: a reader of object-form messages written apart from the serializer, for tests
// that pin wire layouts: it follows the root offset, vtables and field offsets by hand, so a
// layout fault in the writer is not hidden by the same fault in the reader.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "flow/actor/Assert.h"
#include "flow/memory/StringRef.h"

class WireTable {
public:
	WireTable(const uint8_t* message, uint32_t at) : message(message), at(at) {}

	// The table whose offset is stored at `offsetAt`.
	static WireTable follow(const uint8_t* message, uint32_t offsetAt) {
		return WireTable(message, offsetAt + u32(message, offsetAt));
	}
	// The root table of a message (bytes 0-3 hold its offset; 4-7 the file identifier).
	static WireTable root(StringRef message) { return follow(message.begin(), 0); }
	static uint32_t fileIdentifier(StringRef message) { return u32(message.begin(), 4); }

	// The vtable's 16-bit entries: its size, the table's size, then one offset per slot.
	std::vector<uint16_t> vtable() const {
		int32_t distance;
		std::memcpy(&distance, message + at, 4);
		const uint8_t* v = message + int64_t(at) - distance;
		uint16_t size;
		std::memcpy(&size, v, 2);
		std::vector<uint16_t> entries(size / 2);
		std::memcpy(entries.data(), v, size);
		return entries;
	}
	bool has(int slot) const {
		const auto v = vtable();
		return 2 + slot < int(v.size()) && v[2 + slot] >= 4;
	}
	uint32_t fieldAt(int slot) const {
		ASSERT(has(slot));
		return at + vtable()[2 + slot];
	}
	template <class V>
	V scalar(int slot) const {
		V value;
		std::memcpy(&value, message + fieldAt(slot), sizeof(V));
		return value;
	}
	WireTable table(int slot) const { return follow(message, fieldAt(slot)); }
	// The byte string (or vector) the slot points to: its 32-bit count and what follows.
	uint32_t targetAt(int slot) const { return fieldAt(slot) + u32(message, fieldAt(slot)); }
	std::string bytes(int slot) const {
		const uint32_t target = targetAt(slot);
		return std::string(reinterpret_cast<const char*>(message + target + 4), u32(message, target));
	}
	uint32_t count(int slot) const { return u32(message, targetAt(slot)); }
	// An inline value stored apart (the value of a union of an inline type).
	template <class V>
	V target(int slot) const {
		V value;
		std::memcpy(&value, message + targetAt(slot), sizeof(V));
		return value;
	}
	// Element k of a vector of tables.
	WireTable element(int slot, uint32_t k) const { return follow(message, targetAt(slot) + 4 + 4 * k); }
	template <class V>
	V inlineElement(int slot, uint32_t k) const {
		V value;
		std::memcpy(&value, message + targetAt(slot) + 4 + sizeof(V) * k, sizeof(V));
		return value;
	}

private:
	static uint32_t u32(const uint8_t* message, uint32_t at) {
		uint32_t value;
		std::memcpy(&value, message + at, 4);
		return value;
	}

	const uint8_t* message;
	uint32_t at;
};
