// The object reader's walk: reads a message in place through its vtables, giving absent members
// their defaults. Messages come from peers and storage, so every offset, vtable, table length,
// field, count and length is checked against the message before it is followed, and a bad
// message fails with serialization_failed (never with an assertion a knob could switch off).
// Each object's bytes may be read once per message, which bounds the work of a message whose
// offsets share objects. ObjectReader (ObjectSerializer.h) drives it.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>

#include "flow/memory/Arena.h"
#include "flow/serialize/ObjectSerializerTraits.h"
#include "flow/util/Optional.h"
#include "flow/util/ProtocolVersion.h"

// One table of the message: its position, its vtable's, and the vtable's two header entries.
struct TableView {
	uint32_t at;
	uint32_t vtable;
	uint16_t entryCount;
	uint16_t length;
};

// The message being read: its bytes (owned by `arena`), their checks and the read budget.
class ObjectLoadContext {
public:
	ObjectLoadContext(const uint8_t* message, uint32_t length, Arena& arena, Optional<ProtocolVersion> version)
	    : message(message), length(length), arena_(arena), version(version), budget(length) {
		if (length < 8) fail("MessageTooShort");
	}

	Arena& arena() { return arena_; }
	ProtocolVersion protocolVersion() const { return version.orDefault(currentProtocolVersionValue); }
	[[noreturn]] void fail(const char* reason) const { failMalformedObjectMessage(reason); }

	const uint8_t* bytes(uint32_t at) const { return message + at; }
	uint32_t u32(uint32_t at) const {
		uint32_t value;
		std::memcpy(&value, message + at, sizeof(value));
		return value;
	}
	// Bytes left from `at`, which is inside the message.
	uint32_t remaining(uint32_t at) const { return length - at; }

	// Follows the forward offset stored at `at`; the target must have `need` bytes in the message.
	uint32_t follow(uint32_t at, uint32_t need) const {
		const uint32_t offset = u32(at);
		const uint64_t target = uint64_t(at) + offset;
		if (offset == 0 || target + need > length) fail("OffsetOutOfBounds");
		return uint32_t(target);
	}

	// The table at `at` (with 4 bytes there) and its vtable, both wholly inside the message.
	TableView table(uint32_t at) {
		int32_t distance;
		std::memcpy(&distance, message + at, sizeof(distance));
		const int64_t vtable = int64_t(at) - distance;
		if (vtable < 0 || vtable + 4 > length) fail("VTableOutOfBounds");
		uint16_t header[2];
		std::memcpy(header, message + vtable, sizeof(header));
		if (header[0] < 4 || vtable + header[0] > length) fail("VTableSize");
		if (header[1] < 4 || uint64_t(at) + header[1] > length) fail("TableSize");
		spend(header[1]);
		return TableView{at, uint32_t(vtable), uint16_t(header[0] / 2), header[1]};
	}

	// Position of field `entry` of a table with `size` bytes, or nothing when the field is absent.
	std::optional<uint32_t> field(const TableView& table, int entry, uint32_t size) const {
		if (entry >= table.entryCount) return std::nullopt;
		uint16_t offset;
		std::memcpy(&offset, message + table.vtable + 2 * entry, sizeof(offset));
		if (offset < 4) return std::nullopt;
		if (offset + size > table.length) fail("FieldOutOfTable");
		return table.at + offset;
	}

	// Charges bytes read from the message; a well-formed message never reads its bytes twice.
	void spend(uint64_t bytes) {
		if (bytes > budget) fail("SharedObjects");
		budget -= bytes;
	}

private:
	const uint8_t* message;
	uint32_t length;
	Arena& arena_;
	Optional<ProtocolVersion> version;
	uint64_t budget;
};

template <class T>
void loadObject(ObjectLoadContext& context, T& value, uint32_t at);

// The archive handed to a table's serialize member while it is read.
class TableReader {
public:
	static constexpr bool isDeserializing = true;
	static constexpr bool isSerializing = false;

	TableReader(ObjectLoadContext& context, TableView view) : context(context), view(view) {}
	Arena& arena() { return context.arena(); }
	ProtocolVersion protocolVersion() const { return context.protocolVersion(); }

	template <class... Ms>
	void fields(Ms&... members) {
		(loadMember(members), ...);
	}

private:
	template <class M>
	void loadMember(M& member) {
		constexpr ObjectKind kind = objectKind<M>;
		if constexpr (kind == ObjectKind::Inline) {
			if (auto at = context.field(view, nextEntry, InlineLayout<M>::size))
				member = InlineLayout<M>::load(context.bytes(*at));
			else
				member = M{};
			++nextEntry;
		} else if constexpr (kind == ObjectKind::Union) {
			loadUnion(member);
		} else {
			if (auto at = context.field(view, nextEntry, 4))
				loadObject(context, member, context.follow(*at, 4));
			else
				member = M{};
			++nextEntry;
		}
	}

	// Tag and value are judged together; a missing slot or an unknown tag gives the default.
	template <class U>
	void loadUnion(U& member) {
		const auto tagAt = context.field(view, nextEntry, 1);
		const auto valueAt = context.field(view, nextEntry + 1, 4);
		nextEntry += 2;
		const int tag = tagAt ? *context.bytes(*tagAt) : 0;
		bool loaded = false;
		if (tag != 0 && valueAt) {
			[&]<class... As>(TypeList<As...>) {
				[&]<int... K>(std::integer_sequence<int, K...>) {
					((tag == K + 1 ? (loadAlternative<U, K, As>(member, *valueAt), loaded = true) : false) || ...);
				}
				(std::make_integer_sequence<int, sizeof...(As)>());
			}(typename UnionTraits<U>::Alternatives());
		}
		if (!loaded) UnionTraits<U>::reset(member);
	}

	template <class U, int K, class A>
	void loadAlternative(U& member, uint32_t valueAt) {
		A alternative{};
		if constexpr (objectKind<A> == ObjectKind::Inline) {
			const uint32_t at = context.follow(valueAt, InlineLayout<A>::size);
			context.spend(InlineLayout<A>::size);
			alternative = InlineLayout<A>::load(context.bytes(at));
		} else {
			loadObject(context, alternative, context.follow(valueAt, 4));
		}
		UnionTraits<U>::template assign<K>(member, std::move(alternative));
	}

	ObjectLoadContext& context;
	TableView view;
	int nextEntry = 2;
};

// Reads the object at `at` (a table, string or vector, with 4 bytes there) into value.
template <class T>
void loadObject(ObjectLoadContext& context, T& value, uint32_t at) {
	constexpr ObjectKind kind = objectKind<T>;
	if constexpr (kind == ObjectKind::Table) {
		TableReader reader(context, context.table(at));
		callSerialize(reader, value);
	} else if constexpr (kind == ObjectKind::Bytes) {
		const uint32_t n = context.u32(at);
		if (n > context.remaining(at) - 4) context.fail("StringLength");
		if (n) context.spend(4 + uint64_t(n));
		BytesTraits<T>::read(value, context.bytes(at + 4), n, context);
	} else if constexpr (kind == ObjectKind::Vector) {
		using Traits = VectorTraits<T>;
		using Element = typename Traits::Element;
		using Cells = VectorCells<T>;
		const uint32_t n = context.u32(at);
		if (n > (context.remaining(at) - 4) / Cells::size) context.fail("VectorLength");
		if (n) context.spend(4 + uint64_t(n) * Cells::size);
		Traits::load(value, n, context, [&](uint32_t k, Element& element) {
			const uint32_t cell = at + 4 + k * Cells::size;
			if constexpr (Cells::inlineCells) {
				element = InlineLayout<Element>::load(context.bytes(cell));
			} else if constexpr (Traits::elementsAsTables) {
				EnsureTable<Element> table;
				loadObject(context, table, context.follow(cell, 4));
				element = std::move(table.asUnderlyingType());
			} else {
				loadObject(context, element, context.follow(cell, 4));
			}
		});
	} else if constexpr (kind == ObjectKind::Wrapper) {
		loadObject(context, WrapperTraits<T>::inner(value), at);
		WrapperTraits<T>::afterRead(value, context);
	} else {
		static_assert(kind == ObjectKind::Table, "inline values and unions are read as members of a table");
	}
}

// Reads the items of a members root (the root table of a message), in order.
template <class... Items>
void loadMembers(ObjectLoadContext& context, Items&... items) {
	TableReader reader(context, context.table(context.follow(0, 4)));
	reader.fields(items...);
}
