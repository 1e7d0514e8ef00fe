// Tests of the object form by example: vtables, round trips of every kind of member, empty
// containers, unions, wrappers and file identifiers.
#include "flow/serialize/ObjectSerializer.h"

#include <cstring>
#include <string>
#include <unordered_set>
#include <variant>
#include <vector>

#include "flow/actor/DeterministicRandom.h"
#include "flow/actor/UnitTest.h"

namespace {

struct Leaf {
	uint8_t b = 0;
	std::vector<std::string> strings;
	int i = 0;
	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, b, strings, i);
	}
	bool operator==(const Leaf&) const = default;
};

struct Middle {
	uint8_t b = 0;
	std::string s;
	Leaf leaf;
	std::vector<int64_t> numbers;
	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, b, s, leaf, numbers);
	}
	bool operator==(const Middle&) const = default;
};

struct Top {
	uint8_t b = 0;
	std::vector<Leaf> leaves;
	Middle middle;
	static constexpr FileIdentifier file_identifier = 1234;
	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, b, leaves, middle);
	}
	bool operator==(const Top&) const = default;
};

Top makeTop() {
	Top top;
	top.b = 7;
	top.leaves = {Leaf{1, {"a", "", "bcde"}, 11}, Leaf{2, {}, 22}};
	top.middle = Middle{3, "middle", Leaf{4, {"x"}, 44}, {1, -2, int64_t(1) << 40}};
	return top;
}

// Writes through an allocator in `arena`, as the tests of the save functions do.
struct ArenaAllocator {
	Arena& arena;
	int32_t* length;
	uint8_t* operator()(int32_t size) {
		*length = size;
		return static_cast<uint8_t*>(arena.allocateAligned(size, 8));
	}
};

template <class T>
T roundTrip(const T& value) {
	ObjectWriter writer(Unversioned());
	writer.serialize(value);
	T out;
	ObjectReader reader(writer.getData(), writer.getLength(), Unversioned());
	reader.deserialize(out);
	return out;
}

struct OneInt {
	int value = 0;
	static constexpr FileIdentifier file_identifier = 12345;
	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, value);
	}
};

} // namespace

TEST_CASE("flow/FlatBuffers/test") {
	const uint32_t one[] = {4, 4};
	const std::vector<uint16_t> single = computeFlatBufferVTable(1, one);
	ASSERT(single == (std::vector<uint16_t>{6, 8, 4}));
	const uint32_t five[] = {1, 1, 4, 8, 4, 1, 1, 4, 8, 4};
	const std::vector<uint16_t> v = computeFlatBufferVTable(5, five);
	ASSERT_EQ(v.size(), 7u);
	ASSERT_EQ(v[0], 14);
	ASSERT_EQ(v[1], 22);
	ASSERT_EQ((v[2 + 3] - 4) % 8, 0);
	ASSERT_EQ((v[2 + 2] - 4) % 4, 0);
	ASSERT_EQ((v[2 + 4] - 4) % 4, 0);
	ASSERT(v == (std::vector<uint16_t>{14, 22, 20, 21, 12, 4, 16}));
	co_return Void();
}

TEST_CASE("flow/FlatBuffers/emptyVtable") {
	ASSERT(computeFlatBufferVTable(0, nullptr) == (std::vector<uint16_t>{4, 4}));
	const uint16_t* ofVoid = vtableFor<>();
	ASSERT(ofVoid[0] == 4 && ofVoid[1] == 4);
	co_return Void();
}

TEST_CASE("flow/FlatBuffers/vtable2") {
	const uint32_t seven[] = {8, 1, 4, 8, 4, 4, 4, 8, 1, 4, 8, 4, 4, 4};
	const std::vector<uint16_t> v = computeFlatBufferVTable(7, seven);
	ASSERT(v == (std::vector<uint16_t>{18, 37, 4, 36, 20, 12, 24, 28, 32}));
	// Field 2 (4 bytes) does not overlap field 0 (8 bytes).
	ASSERT(v[2 + 2] >= v[2 + 0] + 8 || v[2 + 2] + 4 <= v[2 + 0]);
	// Sorted by size, not alignment: a 16-byte struct of alignment 8 before an 8-byte integer.
	ASSERT((VTableOf<std::array<SlotLayout, 3>{{{16, 8}, {8, 8}, {1, 1}}}>::entries ==
	        std::array<uint16_t, 5>{10, 29, 4, 20, 28}));
	co_return Void();
}

TEST_CASE("flow/FlatBuffers/collectVTables") {
	const PackedVTables& packed = flat_buffers_detail::packedVTablesFor<Top>();
	auto holds = [&](const uint16_t* vtable) {
		return std::memcmp(packed.bytes().data() + packed.offsetOf(vtable), vtable, vtable[0]) == 0;
	};
	ASSERT(holds(vtableFor<uint8_t, std::vector<Leaf>, Middle>()));
	ASSERT(holds(vtableFor<uint8_t, std::string, Leaf, std::vector<int64_t>>()));
	ASSERT(holds(vtableFor<uint8_t, std::vector<std::string>, int>()));
	// Each layout once: Top and Leaf (a byte and two 4-byte slots) share theirs.
	ASSERT((vtableFor<uint8_t, std::vector<Leaf>, Middle>() == vtableFor<uint8_t, std::vector<std::string>, int>()));
	ASSERT_EQ(packed.size(), 10 + 12);
	co_return Void();
}

TEST_CASE("flow/FlatBuffers/serializeDeserializeRoot") {
	const Top top = makeTop();
	Arena arena;
	int32_t length = 0;
	uint8_t* message = saveObjectRoot(ArenaAllocator{arena, &length}, top, Top::file_identifier);
	Top out;
	ObjectLoadContext context(message, uint32_t(length), arena, Optional<ProtocolVersion>());
	loadObject(context, out, context.follow(0, 4));
	ASSERT(out == top);
	co_return Void();
}

TEST_CASE("flow/FlatBuffers/serializeDeserializeMembers") {
	const Top top = makeTop();
	Arena arena;
	int32_t length = 0;
	uint8_t* message = saveMembers(ArenaAllocator{arena, &length}, Top::file_identifier, top.b, top.leaves, top.middle);
	Top out;
	ObjectLoadContext context(message, uint32_t(length), arena, Optional<ProtocolVersion>());
	loadMembers(context, out.b, out.leaves, out.middle);
	ASSERT(out == top);
	co_return Void();
}

TEST_CASE("flow/FlatBuffers/variant") {
	using V = std::variant<int, double, Leaf>;
	for (const V& value : {V(42), V(3.25), V(Leaf{9, {"leaf"}, 99})}) {
		V out = Leaf{};
		ObjectWriter writer(Unversioned());
		writer.serialize(1u, value);
		ObjectReader reader(writer.getData(), writer.getLength(), Unversioned());
		reader.deserialize(1u, out);
		ASSERT(out == value);
	}
	co_return Void();
}

TEST_CASE("flow/FlatBuffers/vectorBool") {
	const std::vector<bool> bools = {true, false, true, false, true};
	ObjectWriter writer(Unversioned());
	writer.serialize(1u, bools);
	// Count 5, then one byte per element and zeros up to the next word.
	const uint8_t* at = writer.getData() + writer.getLength() - 12;
	const uint8_t expected[] = {5, 0, 0, 0, 1, 0, 1, 0, 1, 0, 0, 0};
	ASSERT(std::memcmp(at, expected, sizeof(expected)) == 0);
	std::vector<bool> out;
	ObjectReader reader(writer.getData(), writer.getLength(), Unversioned());
	reader.deserialize(1u, out);
	ASSERT(out == bools);
	co_return Void();
}

namespace {
struct NestedV1 {
	int a = 0;
	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, a);
	}
};
struct NestedV2 {
	int a = 0;
	Optional<int> b;
	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, a, b);
	}
};
template <class Nested>
struct Compat {
	int x = 0;
	Nested nested;
	int y = 0;
	static constexpr FileIdentifier file_identifier = 4321;
	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, x, nested, y);
	}
};
} // namespace

TEST_CASE("/flow/FlatBuffers/nestedCompat") {
	const Compat<NestedV1> older{1, {2}, 3};
	ObjectWriter olderWriter(Unversioned());
	olderWriter.serialize(older);
	Compat<NestedV2> newerRead;
	newerRead.nested.b = 77;
	ObjectReader(olderWriter.getData(), olderWriter.getLength(), Unversioned()).deserialize(newerRead);
	ASSERT(newerRead.x == 1 && newerRead.nested.a == 2 && !newerRead.nested.b.present() && newerRead.y == 3);

	const Compat<NestedV2> newer{1, {2, 4}, 3};
	ObjectWriter newerWriter(Unversioned());
	newerWriter.serialize(newer);
	Compat<NestedV1> olderRead;
	ObjectReader(newerWriter.getData(), newerWriter.getLength(), Unversioned()).deserialize(olderRead);
	ASSERT(olderRead.x == 1 && olderRead.nested.a == 2 && olderRead.y == 3);
	co_return Void();
}

namespace {
struct Packed {
	int16_t a = 0;
	bool b = false;
	int64_t c = 0;
	bool operator==(const Packed&) const = default;
};
} // namespace

template <>
struct FixedStruct<Packed> {
	static std::tuple<int16_t, bool, int64_t> members(const Packed& p) { return {p.a, p.b, p.c}; }
	static Packed fromMembers(int16_t a, bool b, int64_t c) { return Packed{a, b, c}; }
};

TEST_CASE("/flow/FlatBuffers/struct") {
	static_assert(InlineLayout<Packed>::size == 16 && InlineLayout<Packed>::align == 8);
	const std::vector<Packed> structs = {{1, true, 2}, {3, false, 4}};
	ObjectWriter writer(Unversioned());
	writer.serialize(1u, structs);
	// The elements start 8-aligned; padding bytes 3-7 of each are zero.
	const uint8_t* first = writer.getData() + writer.getLength() - 32;
	const uint8_t expected[] = {1, 0, 1, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0};
	ASSERT(std::memcmp(first, expected, sizeof(expected)) == 0);
	std::vector<Packed> out;
	ObjectReader(writer.getData(), writer.getLength(), Unversioned()).deserialize(1u, out);
	ASSERT(out == structs);
	co_return Void();
}

TEST_CASE("/flow/FlatBuffers/file_identifier") {
	ObjectWriter writer(Unversioned());
	writer.serialize(1234u, int(5));
	ASSERT_EQ(read_file_identifier(writer.getData()), 1234u);
	ASSERT_EQ(writer.getLength() % 8, 0);
	co_return Void();
}

TEST_CASE("/flow/FlatBuffers/VectorRef") {
	Arena source;
	VectorRef<StringRef> strings;
	strings.push_back(source, "Foo"_sr);
	strings.push_back(source, "Bar"_sr);
	ObjectWriter writer(Unversioned());
	writer.serialize(strings);
	ASSERT_EQ(read_file_identifier(writer.getData()), 63632459u);

	VectorRef<StringRef> out;
	Arena callerArena;
	const uint8_t* copy;
	{
		Arena copyArena;
		auto* bytes = static_cast<uint8_t*>(copyArena.allocate(writer.getLength()));
		std::memcpy(bytes, writer.getData(), writer.getLength());
		copy = bytes;
		ObjectReader(bytes, writer.getLength(), copyArena, Unversioned()).deserialize(63632459u, out, callerArena);
	}
	// The copy lives on in the caller's arena, and the strings point into it.
	ASSERT(out.size() == 2 && out[0] == "Foo"_sr && out[1] == "Bar"_sr);
	for (const StringRef& s : out)
		ASSERT(s.begin() >= copy && s.end() <= copy + writer.getLength());
	co_return Void();
}

TEST_CASE("/flow/FlatBuffers/Standalone") {
	std::vector<Standalone<StringRef>> strings(deterministicRandom()->uniformInt(1, 20));
	for (auto& s : strings)
		s = StringRef(deterministicRandom()->alphaNumericString(deterministicRandom()->uniformInt(0, 30)));
	const auto out = roundTrip(strings);
	ASSERT(out == strings);
	co_return Void();
}

TEST_CASE("/flow/FlatBuffers/Standalone") {
	const Standalone<StringRef> foobar = "foobar"_sr;
	const Standalone<StringRef> bytes = ObjectWriter::toValue(foobar, Unversioned());
	const auto back = ObjectReader::fromStringRef<Standalone<StringRef>>(bytes, Unversioned());
	ASSERT(back == foobar);
	// Read in place: the value points into the message and shares its arena.
	ASSERT(back.begin() >= bytes.begin() && back.end() <= bytes.end());
	ASSERT(back.arena().sameArena(bytes.arena()));

	ObjectWriter plain(Unversioned());
	plain.serialize(13300811u, "foobar"_sr);
	Standalone<StringRef> fromPlain;
	ObjectReader(plain.getData(), plain.getLength(), Unversioned()).deserialize(fromPlain);
	ASSERT(fromPlain == foobar);
	co_return Void();
}

TEST_CASE("/flow/FlatBuffers/Void") {
	ObjectWriter writer(Unversioned());
	writer.serialize(Void());
	std::vector<uint8_t> copy(writer.getData(), writer.getData() + writer.getLength());
	Void out;
	ObjectReader(copy.data(), int(copy.size()), Unversioned()).deserialize(out);
	ASSERT_EQ(read_file_identifier(copy.data()), 2010442u);
	co_return Void();
}

namespace {
// A vector of 0 to 99 empty containers reads back as as many empty ones.
template <class Container>
void checkVectorOfEmpties(FileIdentifier expectedIdentifier) {
	std::vector<Container> empties(deterministicRandom()->uniformInt(0, 100));
	ASSERT_EQ(file_identifier_v<std::vector<Container>>, expectedIdentifier);
	const auto out = roundTrip(empties);
	ASSERT_EQ(out.size(), empties.size());
	for (const auto& c : out)
		ASSERT(c.empty());
}
} // namespace

TEST_CASE("/flow/FlatBuffers/EmptyStrings") {
	checkVectorOfEmpties<StringRef>(97186891);
	co_return Void();
}

TEST_CASE("/flow/FlatBuffers/EmptyVectors") {
	checkVectorOfEmpties<std::vector<Void>>(1428073802);
	co_return Void();
}

TEST_CASE("/flow/FlatBuffers/EmptyVectorRefs") {
	checkVectorOfEmpties<VectorRef<Void>>(1394519370);
	co_return Void();
}

TEST_CASE("/flow/FlatBuffers/EmptyPreSerVectorRefs") {
	checkVectorOfEmpties<VectorRef<Void, VecSerStrategy::PreSerialized>>(1394519370);
	co_return Void();
}

TEST_CASE("/flow/FlatBuffers/EmptyUnorderedSet") {
	checkVectorOfEmpties<std::unordered_set<int>>(1443178805);
	co_return Void();
}

TEST_CASE("/flow/FlatBuffers/NonEmptyUnorderedSet") {
	const int k = deterministicRandom()->uniformInt(0, 100);
	std::unordered_set<int> set;
	for (int i = 0; i < k; ++i)
		set.insert(i);
	const auto out = roundTrip(std::vector<std::unordered_set<int>>{set});
	ASSERT_EQ(out.size(), 1u);
	ASSERT_EQ(out[0].size(), size_t(k));
	for (int i = 0; i < k; ++i)
		ASSERT(out[0].count(i));
	co_return Void();
}

TEST_CASE("/flow/FlatBuffers/ErrorOr") {
	const ErrorOr<OneInt> failed(worker_removed());
	ErrorOr<OneInt> out; // holds default_error_or
	ObjectWriter errorWriter(Unversioned());
	errorWriter.serialize(failed);
	ObjectReader(errorWriter.getData(), errorWriter.getLength(), Unversioned()).deserialize(out);
	ASSERT(out.isError() && out.getError().code() == error_code_worker_removed);

	const int random = deterministicRandom()->uniformInt(0, std::numeric_limits<int>::max());
	const auto value = roundTrip(ErrorOr<OneInt>(OneInt{random}));
	ASSERT(value.present() && value.get().value == random);
	// An injected fault travels without its flag.
	const auto injected = roundTrip(ErrorOr<OneInt>(worker_removed().asInjectedFault()));
	ASSERT(injected.isError() && !injected.getError().isInjectedFault());
	co_return Void();
}

TEST_CASE("/flow/FlatBuffers/Optional") {
	Optional<OneInt> out = OneInt{5};
	ObjectWriter absentWriter(Unversioned());
	absentWriter.serialize(Optional<OneInt>());
	ObjectReader(absentWriter.getData(), absentWriter.getLength(), Unversioned()).deserialize(out);
	ASSERT(!out.present());

	const int random = deterministicRandom()->uniformInt(0, std::numeric_limits<int>::max());
	const auto present = roundTrip(Optional<OneInt>(OneInt{random}));
	ASSERT(present.present() && present.get().value == random);
	co_return Void();
}

TEST_CASE("/flow/FlatBuffers/PreSerializedKeyValues") {
	using Pairs = VectorRef<KeyValueRef, VecSerStrategy::PreSerialized>;
	Arena arena;
	Pairs pairs;
	pairs.push_back(arena, KeyValueRef("a"_sr, "bc"_sr));
	ObjectWriter writer(Unversioned());
	writer.serialize(1u, pairs);
	// One string of 15 bytes: count 1, key length 1, "a", value length 2, "bc", then padding.
	const uint8_t expected[] = {15, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 'a', 2, 0, 0, 0, 'b', 'c', 0};
	const uint8_t* end = writer.getData() + writer.getLength();
	ASSERT(std::memcmp(end - sizeof(expected), expected, sizeof(expected)) == 0);

	Pairs out;
	Arena outArena;
	const Standalone<StringRef> bytes = writer.toStringRef();
	ObjectReader(bytes.begin(), bytes.size(), bytes.arena(), Unversioned()).deserialize(1u, out, outArena);
	const Pairs& read = out; // non-const access would drop the cached size
	ASSERT(read.size() == 1 && read[0] == KeyValueRef("a"_sr, "bc"_sr) && read._cached_size == 11);
	ASSERT(read[0].key.begin() > bytes.begin() && read[0].value.end() < bytes.end());

	// An element changed behind the cache's back fails the next write before a byte is written.
	const_cast<KeyValueRef&>(*std::as_const(pairs).begin()).value = "longer value"_sr;
	int code = 0;
	try {
		ObjectWriter stale(Unversioned());
		stale.serialize(1u, pairs);
	} catch (...) {
		Error e = currentError();
		code = e.code();
	}
	ASSERT_EQ(code, error_code_internal_error);
	co_return Void();
}
