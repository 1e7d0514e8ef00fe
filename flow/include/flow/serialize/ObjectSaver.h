// The object writer's three walks over a value and the save driver that runs them: the vtable
// collection (once per root type), the size pass that places every object (recording where each
// vector's cells start), and the write pass that fills the one buffer from its end towards its
// start, each table after the objects it refers to. A position is the distance from the end of the message to an
// object's first byte. ObjectWriter (ObjectSerializer.h) and the tests call saveMessage.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "flow/actor/Assert.h"
#include "flow/serialize/FlatBufferVTable.h"
#include "flow/serialize/ObjectSerializerTraits.h"
#include "flow/util/ProtocolVersion.h"

// Exchanges the contents of `positions` with the calling thread's scratch list, whose capacity
// is thereby reused by the next message written on the thread.
void flatBufferScratchSwap(std::vector<int32_t>& positions);

// The root table of a message: one member per item handed to the writer.
template <class... Items>
struct MembersRoot {
	std::tuple<Items&...> items;

	template <class Ar>
	void serialize(Ar& ar) {
		std::apply([&](auto&... item) { serializer(ar, item...); }, items);
	}
};

namespace flat_buffers_detail {

// Alignments are powers of two and positions are not negative.
constexpr int64_t roundUp(int64_t x, int64_t a) {
	return (x + a - 1) & ~(a - 1);
}

// roundUp(x + add, a). Positions are mostly aligned already: testing that keeps the running
// position's dependency chain to one addition, where the rounding would add two steps per object.
constexpr int64_t advanceAligned(int64_t x, int64_t add, int64_t a) {
	return (x & (a - 1)) == 0 ? x + roundUp(add, a) : roundUp(x + add, a);
}

inline void storeU32(uint8_t* at, uint32_t value) {
	std::memcpy(at, &value, sizeof(value));
}

template <class T>
inline constexpr char typeKey = 0;

template <class T>
struct IsMembersRoot : std::false_type {};
template <class... Items>
struct IsMembersRoot<MembersRoot<Items...>> : std::true_type {};

// Calls f with alternative `index` of a union value.
template <class U, class F>
void visitAlternative(const U& u, int index, F&& f) {
	[&]<class... As>(TypeList<As...>) {
		[&]<int... K>(std::integer_sequence<int, K...>) {
			((index == K ? (f(UnionTraits<U>::template get<K>(u)), true) : false) || ...);
		}
		(std::make_integer_sequence<int, sizeof...(As)>());
	}(typename UnionTraits<U>::Alternatives());
}

template <class U>
constexpr int alternativeCount() {
	return []<class... As>(TypeList<As...>) { return int(sizeof...(As)); }(typename UnionTraits<U>::Alternatives());
}

// The held alternative's index, or -1 for none; an index outside the alternatives cannot come
// from a well-formed value.
template <class U>
int checkedAlternative(const U& u) {
	const int index = UnionTraits<U>::index(u);
	if (index < -1 || index >= alternativeCount<U>())
		throw std::runtime_error("type_tag out of range. This should never happen.");
	return index;
}

// Walks a root type (not a value) and gathers every vtable reachable from it, each once, in the
// order first met: through members, vector elements and every union alternative.
class VTableCollector {
public:
	static constexpr bool isDeserializing = false;
	static constexpr bool isSerializing = true;
	ProtocolVersion protocolVersion() const { return currentProtocolVersionValue; }

	template <class T>
	void collectType() {
		using U = unwrapped_t<T>;
		constexpr ObjectKind kind = objectKind<U>;
		if constexpr (IsMembersRoot<U>::value) {
			[&]<class... Items>(TypeList<Items...>) {
				std::tuple<std::remove_cv_t<Items>...> defaults{};
				std::apply([&](auto&... item) { fields(item...); }, defaults);
			}(itemsOf(static_cast<U*>(nullptr)));
		} else if constexpr (kind == ObjectKind::Table) {
			for (const void* seen : visitedTypes)
				if (seen == &typeKey<U>) return;
			visitedTypes.push_back(&typeKey<U>);
			U value{};
			const int outerCalls = fieldsCalls;
			fieldsCalls = 0;
			callSerialize(*this, value);
			if (fieldsCalls != 1) throw std::logic_error("a serialize member must call serializer() exactly once");
			fieldsCalls = outerCalls;
		} else if constexpr (kind == ObjectKind::Vector) {
			using Element = typename VectorTraits<U>::Element;
			if constexpr (VectorTraits<U>::elementsAsTables)
				collectType<EnsureTable<Element>>();
			else
				collectType<Element>();
		} else if constexpr (kind == ObjectKind::Union) {
			[&]<class... As>(TypeList<As...>) { (collectType<As>(), ...); }(typename UnionTraits<U>::Alternatives());
		}
	}

	template <class... Ms>
	void fields(Ms&...) {
		++fieldsCalls;
		const uint16_t* vtable = vtableFor<Ms...>();
		if (std::find(vtables.begin(), vtables.end(), vtable) == vtables.end()) vtables.push_back(vtable);
		(collectType<std::remove_cv_t<Ms>>(), ...);
	}

	std::vector<const uint16_t*> vtables;

private:
	template <class... Items>
	static TypeList<Items...> itemsOf(MembersRoot<Items...>*) {
		return {};
	}

	std::vector<const void*> visitedTypes;
	int fieldsCalls = 0;
};

// The vtable block of a root type, built on first use; immutable afterwards, so every thread
// shares it.
template <class Root>
const PackedVTables& packedVTablesFor() {
	static const PackedVTables packed = [] {
		VTableCollector collector;
		collector.collectType<Root>();
		return PackedVTables(collector.vtables);
	}();
	return packed;
}

// Places every object by the running position, to learn the message's length, and records the
// position of each vector's first cell, which the write pass needs before the vector's elements.
class SizePass {
public:
	static constexpr bool isDeserializing = false;
	static constexpr bool isSerializing = true;

	SizePass(std::vector<int32_t>& positions, ProtocolVersion version) : positions(positions), version(version) {}
	ProtocolVersion protocolVersion() const { return version; }

	// Wider than a position so that an oversized message is caught, not wrapped.
	int64_t placedBytes = 0;

	template <class T>
	void place(const T& value) {
		constexpr ObjectKind kind = objectKind<T>;
		if constexpr (kind == ObjectKind::Table) {
			callSerialize(*this, const_cast<T&>(value));
		} else if constexpr (kind == ObjectKind::Bytes) {
			const uint32_t n = BytesTraits<T>::size(value);
			if (n == 0 && BytesTraits<T>::sharesEmpty && emptyVectorPosition != -1) return;
			placedBytes = advanceAligned(placedBytes, int64_t(n) + 4, 4);
			if (n == 0 && BytesTraits<T>::sharesEmpty) emptyVectorPosition = placedBytes;
		} else if constexpr (kind == ObjectKind::Vector) {
			using Cells = VectorCells<T>;
			const size_t n = VectorTraits<T>::size(value);
			if (n == 0 && emptyVectorPosition != -1) return;
			const size_t k = positions.size();
			positions.push_back(0);
			if constexpr (!Cells::inlineCells) {
				for (const auto& element : value) {
					if constexpr (VectorTraits<T>::elementsAsTables)
						place(EnsureTable<typename VectorTraits<T>::Element>(element));
					else
						place(element);
				}
			}
			const int64_t first = roundUp(placedBytes + int64_t(Cells::size) * int64_t(n), n ? Cells::align : 4);
			positions[k] = int32_t(first);
			placedBytes = first + 4;
			if (n == 0) emptyVectorPosition = placedBytes;
		} else if constexpr (kind == ObjectKind::Wrapper) {
			place(WrapperTraits<T>::inner(value));
		} else if constexpr (kind == ObjectKind::Inline) {
			placedBytes += InlineLayout<T>::size; // a union's scalar alternative, unaligned
		} else {
			static_assert(kind != ObjectKind::Union, "a union is placed as a member of a table");
		}
	}

	// A table lies below (in front of) everything its members refer to.
	template <class... Ms>
	void fields(Ms&... members) {
		(placeMember(members), ...);
		constexpr uint16_t length = vtableFor<Ms...>()[1];
		placedBytes = advanceAligned(placedBytes, length - 4, tableAlignment<Ms...>()) + 4;
	}

private:
	template <class M>
	void placeMember(const M& member) {
		constexpr ObjectKind kind = objectKind<M>;
		if constexpr (kind == ObjectKind::Union) {
			const int index = checkedAlternative(member);
			if (index >= 0) visitAlternative(member, index, [&](const auto& alternative) { place(alternative); });
		} else if constexpr (kind == ObjectKind::Wrapper) {
			placeMember(WrapperTraits<M>::inner(member));
		} else if constexpr (kind != ObjectKind::Inline) {
			place(member);
		}
	}

	std::vector<int32_t>& positions;
	ProtocolVersion version;
	int64_t emptyVectorPosition = -1;
};

// Writes every object where the size pass placed it: a table's out-of-line members first, then
// the table in front of them; a vector's element objects, then its cells and count.
class WritePass {
public:
	static constexpr bool isDeserializing = false;
	static constexpr bool isSerializing = true;

	WritePass(uint8_t* buffer, int32_t messageLength, int32_t vtableBlockStart, const PackedVTables& vtables,
	          const std::vector<int32_t>& positions, ProtocolVersion version)
	    : end(buffer + messageLength),
	      vtableBlockStart(vtableBlockStart),
	      vtables(vtables),
	      positions(positions),
	      version(version) {}
	ProtocolVersion protocolVersion() const { return version; }

	int32_t placedBytes = 0;
	size_t nextPositionIndex = 0;

	// Writes an object and returns its position.
	template <class T>
	int32_t write(const T& value) {
		constexpr ObjectKind kind = objectKind<T>;
		if constexpr (kind == ObjectKind::Table) {
			callSerialize(*this, const_cast<T&>(value));
			return placedBytes;
		} else if constexpr (kind == ObjectKind::Bytes) {
			const uint32_t n = BytesTraits<T>::size(value);
			if (n == 0 && BytesTraits<T>::sharesEmpty && emptyVectorPosition != -1) return emptyVectorPosition;
			const int32_t position = int32_t(advanceAligned(placedBytes, int64_t(n) + 4, 4));
			uint8_t* start = at(position);
			storeU32(at(placedBytes + 4), 0); // the padding, in the word the bytes end in
			storeU32(start, n);
			BytesTraits<T>::write(start + 4, value);
			placedBytes = position;
			if (n == 0 && BytesTraits<T>::sharesEmpty) emptyVectorPosition = position;
			return position;
		} else if constexpr (kind == ObjectKind::Vector) {
			return writeVector(value);
		} else if constexpr (kind == ObjectKind::Wrapper) {
			return write(WrapperTraits<T>::inner(value));
		} else {
			static_assert(kind == ObjectKind::Inline, "a union is written as a member of a table");
			const int32_t position = placedBytes + int32_t(InlineLayout<T>::size);
			InlineLayout<T>::store(at(position), value);
			placedBytes = position;
			return position;
		}
	}

	template <class... Ms>
	void fields(Ms&... members) {
		constexpr const uint16_t* vtable = vtableFor<Ms...>();
		constexpr uint16_t length = vtable[1];
		constexpr size_t slotCount = tableSlots<std::remove_cv_t<Ms>...>().size();
		[[maybe_unused]] int32_t children[slotCount + 1];
		[[maybe_unused]] int slot = 0;
		(writeChildren(children, slot, members), ...);

		const int32_t below = placedBytes;
		const int32_t position = int32_t(advanceAligned(below, length - 4, tableAlignment<Ms...>()) + 4);
		uint8_t* table = at(position);
		std::memset(table, 0, length);
		for (uint8_t *padding = table + length, *stop = at(below); padding < stop; ++padding)
			*padding = 0;
		slot = 0;
		(writeFields(table, position, vtable, children, slot, members), ...);
		const int32_t distance = vtableBlockStart - int32_t(vtableOffset(vtable)) - position;
		std::memcpy(table, &distance, sizeof(distance));
		placedBytes = position;
	}

private:
	uint8_t* at(int32_t position) const { return end - position; }

	// Neighbouring tables (the elements of a vector) mostly share a vtable: remember the last one.
	uint32_t vtableOffset(const uint16_t* vtable) {
		if (vtable != lastVTable) {
			lastVTable = vtable;
			lastVTableOffset = vtables.offsetOf(vtable);
		}
		return lastVTableOffset;
	}

	// First fold over a table's members: the objects they refer to, one position per slot.
	template <class M>
	void writeChildren(int32_t* children, int& slot, const M& member) {
		constexpr ObjectKind kind = objectKind<M>;
		if constexpr (kind == ObjectKind::Inline) {
			++slot;
		} else if constexpr (kind == ObjectKind::Union) {
			const int index = checkedAlternative(member);
			children[slot + 1] = 0; // read only when an alternative was written, which g++ cannot tell
			if (index >= 0)
				visitAlternative(member, index,
				                 [&](const auto& alternative) { children[slot + 1] = write(alternative); });
			slot += 2;
		} else if constexpr (kind == ObjectKind::Wrapper) {
			writeChildren(children, slot, WrapperTraits<M>::inner(member));
		} else {
			children[slot++] = write(member);
		}
	}

	// Second fold: inline values, union tags and the offsets to the children.
	template <class M>
	void writeFields(uint8_t* table, int32_t position, const uint16_t* vtable, const int32_t* children, int& slot,
	                 const M& member) {
		constexpr ObjectKind kind = objectKind<M>;
		if constexpr (kind == ObjectKind::Inline) {
			InlineLayout<M>::store(table + vtable[2 + slot++], member);
		} else if constexpr (kind == ObjectKind::Union) {
			const int index = UnionTraits<M>::index(member);
			if (index >= 0) {
				table[vtable[2 + slot]] = uint8_t(index + 1);
				storeOffset(table, position, vtable[2 + slot + 1], children[slot + 1]);
			}
			slot += 2;
		} else if constexpr (kind == ObjectKind::Wrapper) {
			writeFields(table, position, vtable, children, slot, WrapperTraits<M>::inner(member));
		} else {
			storeOffset(table, position, vtable[2 + slot], children[slot]);
			++slot;
		}
	}

	// The field at `fieldOffset` of the table at `position` refers forward to `child`.
	void storeOffset(uint8_t* table, int32_t position, uint16_t fieldOffset, int32_t child) {
		storeU32(table + fieldOffset, uint32_t(position - fieldOffset - child));
	}

	template <class V>
	int32_t writeVector(const V& value) {
		using Cells = VectorCells<V>;
		const size_t n = VectorTraits<V>::size(value);
		if (n == 0 && emptyVectorPosition != -1) return emptyVectorPosition;
		const int32_t first = positions[nextPositionIndex++];
		int32_t cell = first;
		for (const auto& element : value) {
			if constexpr (Cells::inlineCells) {
				InlineLayout<typename Cells::Element>::store(at(cell), element);
			} else {
				int32_t child;
				if constexpr (VectorTraits<V>::elementsAsTables)
					child = write(EnsureTable<typename VectorTraits<V>::Element>(element));
				else
					child = write(element);
				storeU32(at(cell), uint32_t(cell - child));
			}
			cell -= int32_t(Cells::size);
		}
		if (roundUp(int64_t(placedBytes) + int64_t(Cells::size) * int64_t(n), n ? Cells::align : 4) != first)
			throw std::logic_error("a value changed between the object writer's passes");
		storeU32(at(first + 4), uint32_t(n));
		std::memset(at(cell), 0, size_t(cell - placedBytes));
		placedBytes = first + 4;
		if (n == 0) emptyVectorPosition = placedBytes;
		return placedBytes;
	}

	uint8_t* end; // positions count back from here
	int32_t vtableBlockStart;
	const PackedVTables& vtables;
	const std::vector<int32_t>& positions;
	ProtocolVersion version;
	int32_t emptyVectorPosition = -1;
	const uint16_t* lastVTable = nullptr;
	uint32_t lastVTableOffset = 0;
};

// Lends the thread's scratch list for one message, and takes it back also on an exception.
class BorrowedPositions {
public:
	BorrowedPositions() {
		flatBufferScratchSwap(list);
		list.clear();
	}
	~BorrowedPositions() { flatBufferScratchSwap(list); }
	BorrowedPositions(const BorrowedPositions&) = delete;
	BorrowedPositions& operator=(const BorrowedPositions&) = delete;

	std::vector<int32_t> list;
};

} // namespace flat_buffers_detail

// Writes one message whose root table is `root` (a table type) and returns its first byte. The
// allocator is called exactly once, with the message length, and must return that many bytes.
template <class Root, class Allocator>
uint8_t* saveMessage(Allocator&& allocate, const Root& root, FileIdentifier fileIdentifier,
                     ProtocolVersion version = currentProtocolVersionValue) {
	using namespace flat_buffers_detail;
	static_assert(objectKind<Root> == ObjectKind::Table, "the root of a message is a table");
	const PackedVTables& vtables = packedVTablesFor<Root>();
	BorrowedPositions borrowed;
	std::vector<int32_t>& positions = borrowed.list;

	SizePass sizePass(positions, version);
	sizePass.place(root);
	const int64_t vtableStart = sizePass.placedBytes + vtables.size();
	const int64_t length = roundUp(vtableStart + 8, 8);
	UNSTOPPABLE_ASSERT(length < std::numeric_limits<int>::max());

	uint8_t* buffer = allocate(int32_t(length));
	std::memcpy(buffer + length - vtableStart, vtables.bytes().data(), vtables.bytes().size());
	WritePass writePass(buffer, int32_t(length), int32_t(vtableStart), vtables, positions, version);
	const int32_t rootPosition = writePass.write(root);
	if (writePass.nextPositionIndex != positions.size()) throw std::logic_error("the object writer's passes disagree");
	storeU32(buffer, uint32_t(length - rootPosition));
	storeU32(buffer + 4, fileIdentifier);
	std::memset(buffer + 8, 0, size_t(length - vtableStart - 8));
	return buffer;
}

// The message whose root table is the value itself.
template <class Root, class Allocator>
uint8_t* saveObjectRoot(Allocator&& allocate, const Root& root, FileIdentifier fileIdentifier) {
	return saveMessage(std::forward<Allocator>(allocate), root, fileIdentifier);
}

// The message whose root table holds the items, one member each.
template <class Allocator, class... Items>
uint8_t* saveMembers(Allocator&& allocate, FileIdentifier fileIdentifier, const Items&... items) {
	const MembersRoot<const Items...> root{std::tie(items...)};
	return saveMessage(std::forward<Allocator>(allocate), root, fileIdentifier);
}
