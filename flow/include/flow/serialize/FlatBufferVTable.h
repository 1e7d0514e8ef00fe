// Vtables of the object form: the field layout of one kind of table (entry 0 the vtable's byte
// size, entry 1 the table's length, entry 2+i the offset of slot i), computed at compile time per
// slot layout, and PackedVTables, the block of every vtable a message of one root type can use.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <utility>
#include <vector>

// One slot of a table: its byte size and alignment (a size of 0 takes no bytes).
struct SlotLayout {
	uint32_t size;
	uint32_t align;
};

namespace flat_buffers_detail {
// Fills n + 2 entries. Slots of non-zero size go largest first, a stable sort, each at the running
// offset rounded up to its alignment; the table's length is not rounded.
constexpr void computeVTableInto(int n, const SlotLayout* slots, uint16_t* out) {
	if (n == 0) {
		out[0] = 4;
		out[1] = 4;
		return;
	}
	for (int i = 0; i < n + 2; ++i)
		out[i] = 0;
	out[0] = uint16_t(2 * n + 4);
	int order[256] = {};
	if (n > 253) throw std::length_error("a table has at most 253 slots");
	int placed = 0;
	for (int i = 0; i < n; ++i) {
		if (slots[i].size == 0) continue;
		int j = placed++;
		for (; j > 0 && slots[order[j - 1]].size < slots[i].size; --j)
			order[j] = order[j - 1];
		order[j] = i;
	}
	uint32_t offset = 0;
	for (int k = 0; k < placed; ++k) {
		const SlotLayout& slot = slots[order[k]];
		offset = (offset + slot.align - 1) / slot.align * slot.align;
		out[2 + order[k]] = uint16_t(offset + 4);
		offset += slot.size;
	}
	if (offset + 4 > 0xFFFF) throw std::length_error("a table is at most 65535 bytes");
	out[1] = uint16_t(offset + 4);
}
} // namespace flat_buffers_detail

// The vtable of n slots from n sizes followed by n alignments.
std::vector<uint16_t> computeFlatBufferVTable(int n, const uint32_t* sizesAndAlignments);

// The one vtable object of a slot layout: tables of every type with this layout share it, and
// its address is its identity.
template <auto Slots>
struct VTableOf {
	static constexpr auto entries = [] {
		std::array<uint16_t, Slots.size() + 2> out{};
		flat_buffers_detail::computeVTableInto(int(Slots.size()), Slots.data(), out.data());
		return out;
	}();
};

// Byte size of a vtable, from its own entry 0.
constexpr uint32_t vtableBytes(const uint16_t* vtable) {
	return vtable[0];
}

// Every vtable reachable from one root type, each once, in the order the walk first met them.
class PackedVTables {
public:
	explicit PackedVTables(const std::vector<const uint16_t*>& vtables) {
		uint32_t total = 0;
		for (const uint16_t* v : vtables)
			total += vtableBytes(v);
		packed_tables.resize(total);
		uint32_t at = 0;
		for (const uint16_t* v : vtables) {
			std::memcpy(packed_tables.data() + at, v, vtableBytes(v));
			offsets.emplace_back(v, at);
			at += vtableBytes(v);
		}
		std::sort(offsets.begin(), offsets.end(),
		          [](const auto& a, const auto& b) { return std::less<const uint16_t*>()(a.first, b.first); });
	}

	const std::vector<uint8_t>& bytes() const { return packed_tables; }
	int32_t size() const { return int32_t(packed_tables.size()); }

	// Byte offset of a vtable in the block; a vtable the walk did not collect is a logic error.
	uint32_t offsetOf(const uint16_t* vtable) const {
		auto it = std::lower_bound(offsets.begin(), offsets.end(), vtable, [](const auto& entry, const uint16_t* v) {
			return std::less<const uint16_t*>()(entry.first, v);
		});
		if (it == offsets.end() || it->first != vtable)
			throw std::logic_error("a table's vtable is missing from its root type's set");
		return it->second;
	}

private:
	std::vector<uint8_t> packed_tables;
	std::vector<std::pair<const uint16_t*, uint32_t>> offsets; // sorted by identity
};
