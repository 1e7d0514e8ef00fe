// For tests of object-form messages: an independent walk over a message's bytes, so that tables
// can be checked against literal vtables without the reader under test.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "flow/actor/Assert.h"
#include "flow/memory/StringRef.h"

inline uint32_t messageU32(StringRef bytes, uint32_t at) {
	ASSERT(at + 4 <= uint32_t(bytes.size()));
	uint32_t value;
	std::memcpy(&value, bytes.begin() + at, 4);
	return value;
}

// The vtable (all its 16-bit entries) of the table at `table`.
inline std::vector<uint16_t> tableVTable(StringRef bytes, uint32_t table) {
	int32_t distance;
	std::memcpy(&distance, bytes.begin() + table, 4);
	const uint32_t vtable = uint32_t(int64_t(table) - distance);
	uint16_t size;
	std::memcpy(&size, bytes.begin() + vtable, 2);
	std::vector<uint16_t> entries(size / 2);
	std::memcpy(entries.data(), bytes.begin() + vtable, size);
	return entries;
}

// The position of the table that member `slot` of the table at `table` points to.
inline uint32_t memberTable(StringRef bytes, uint32_t table, int slot) {
	const std::vector<uint16_t> vtable = tableVTable(bytes, table);
	ASSERT(slot + 2 < int(vtable.size()) && vtable[slot + 2] >= 4);
	const uint32_t at = table + vtable[slot + 2];
	return at + messageU32(bytes, at);
}

// The position of the table of the root's member `slot` (a request is member 0).
inline uint32_t rootMemberTable(StringRef bytes, int slot) {
	return memberTable(bytes, messageU32(bytes, 0), slot);
}

inline std::vector<uint16_t> rootMemberVTable(StringRef bytes, int slot) {
	return tableVTable(bytes, rootMemberTable(bytes, slot));
}
