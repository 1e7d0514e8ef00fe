// The object form byte for byte: golden messages, composed file identifiers, equal bytes for
// equal values, and malformed messages (truncated or bit-flipped) that must end in
// serialization_failed and nothing worse.
#include "flow/serialize/ObjectSerializer.h"

#include <cstring>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "flow/trace/Trace.h"
#include "flow/trace/TraceEventCapture.h"
#include "flow/actor/UnitTest.h"

namespace {

struct OneInt {
	int value = 0;
	static constexpr FileIdentifier file_identifier = 12345;
	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, value);
	}
};

// Its construction from an int throws, leaving a variant being assigned one without a value.
struct Fragile {
	Fragile() = default;
	Fragile(int) { throw 0; }
	Fragile(const Fragile&) {}
	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar);
	}
};

struct InnerUnion {
	int a = 0;
	std::variant<int, double> v;
	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, a, v);
	}
};

struct OuterTable {
	int x = 0;
	InnerUnion inner;
	int y = 0;
	static constexpr FileIdentifier file_identifier = 0xABCD;
	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, x, inner, y);
	}
};

template <class T>
std::vector<uint8_t> messageBytes(FileIdentifier id, const T& value) {
	ObjectWriter writer(Unversioned());
	writer.serialize(id, value);
	return std::vector<uint8_t>(writer.getData(), writer.getData() + writer.getLength());
}

struct Golden {
	const char* what;
	std::function<std::vector<uint8_t>()> write;
	std::vector<uint8_t> bytes;
};

} // namespace

TEST_CASE("/flow/FlatBuffers/goldenMessages") {
	const std::vector<Golden> cases = {
	    {"Void", [] { return messageBytes(2010442, Void()); }, {0x14, 0, 0, 0, 0x4A, 0xAD, 0x1E, 0, 0, 0,    6,
	                                                            0,    8, 0, 4, 0,    4,    0,    4, 0, 0x0A, 0,
	                                                            0,    0, 4, 0, 0,    0,    0x0C, 0, 0, 0}},
	    {"ErrorOr holding not_committed",
	     [] { return messageBytes(0x02003039, ErrorOr<OneInt>(not_committed())); },
	     {0x1C, 0, 0, 0, 0x39, 0x30, 0, 2, 8, 0, 9, 0, 8, 0, 4, 0, 6,    0, 6, 0, 4,    0, 6, 0,
	      8,    0, 4, 0, 0x14, 0,    0, 0, 8, 0, 0, 0, 1, 0, 0, 0, 0x18, 0, 0, 0, 0xFC, 3, 0, 0}},
	    {"std::vector<StringRef> of \"ab\" and \"\"",
	     [] {
		     return messageBytes(97186891, std::vector<StringRef>{"ab"_sr, ""_sr});
	     },
	     {0x10, 0, 0, 0, 0x4B, 0xF4, 0xCA, 5, 0, 0, 6, 0, 8, 0, 4, 0, 6, 0, 0, 0, 4,    0,    0, 0,
	      2,    0, 0, 0, 0x0C, 0,    0,    0, 4, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0x61, 0x62, 0, 0}},
	    {"nested union {1, {2, 4}, 3}",
	     [] {
		     return messageBytes(0xABCD, OuterTable{1, {2, 4}, 3});
	     },
	     {0x24, 0, 0, 0, 0xCD, 0xAB, 0, 0, 0,    0, 6, 0, 8, 0, 4, 0, 0x0A, 0, 0x10, 0, 4, 0, 8, 0, 0x0C, 0, 0x0A, 0,
	      0x0D, 0, 4, 0, 0x0C, 0,    8, 0, 0x1A, 0, 0, 0, 4, 0, 0, 0, 0x1C, 0, 0,    0, 1, 0, 0, 0, 8,    0, 0,    0,
	      3,    0, 0, 0, 0x22, 0,    0, 0, 2,    0, 0, 0, 8, 0, 0, 0, 1,    0, 0,    0, 4, 0, 0, 0}},
	};
	for (const Golden& c : cases) {
		if (c.write() != c.bytes) {
			TraceEvent(SevError, "GoldenMessageDiffers").detail("Case", c.what);
			ASSERT(false);
		}
	}
	co_return Void();
}

namespace {
struct GetValueReply {
	static constexpr FileIdentifier file_identifier = 1378929;
};
} // namespace

TEST_CASE("/flow/FlatBuffers/composedFileIdentifiers") {
	static_assert(composeFileIdentifier(FileIdentifierWrapper::ReplyPromise, file_identifier_v<Void>) == 0x011EAD4A);
	static_assert(file_identifier_v<ErrorOr<EnsureTable<GetValueReply>>> == 34933361);
	static_assert(file_identifier_v<VectorRef<StringRef>> == 0x03CAF44B);
	static_assert(file_identifier_v<std::vector<StringRef>> == 0x05CAF44B);
	static_assert(file_identifier_v<std::vector<Standalone<StringRef>>> == 0x05CAF44B);
	static_assert(file_identifier_v<std::vector<std::vector<Void>>> == 0x551EAD4A);
	static_assert(file_identifier_v<std::vector<VectorRef<Void, VecSerStrategy::PreSerialized>>> == 0x531EAD4A);
	static_assert(file_identifier_v<std::vector<std::unordered_set<int>>> == 0x56052935);
	static_assert(file_identifier_v<ErrorOr<EnsureTable<Optional<OneInt>>>> >> 24 == 0x24);
	static_assert(file_identifier_v<ErrorOr<EnsureTable<std::vector<OneInt>>>> >> 24 == 0x25);
	static_assert(file_identifier_v<Optional<OneInt>> == 0x04003039);
	static_assert(file_identifier_v<UID> == 15597147);
	co_return Void();
}

TEST_CASE("/flow/FlatBuffers/equalValuesEqualBytes") {
	// Every byte is written: a buffer full of garbage and a zeroed one end up equal, and so do
	// two messages of one value.
	const OuterTable value{1, {2, 3.5}, 3};
	auto writeOver = [&](uint8_t fill) {
		Arena arena;
		int32_t length = 0;
		uint8_t* message = saveMessage(
		    [&](int32_t size) {
			    length = size;
			    auto* bytes = static_cast<uint8_t*>(arena.allocate(size));
			    std::memset(bytes, fill, size);
			    return bytes;
		    },
		    MembersRoot<const OuterTable>{std::tie(value)}, 7);
		return std::vector<uint8_t>(message, message + length);
	};
	ASSERT(writeOver(0xAB) == writeOver(0));
	ASSERT(messageBytes(7, value) == messageBytes(7, value));
	co_return Void();
}

TEST_CASE("/flow/FlatBuffers/writerRules") {
	// A writer writes once; a version prefix adds 8 bytes carrying the object-form flag.
	ObjectWriter once(Unversioned());
	once.serialize(Void());
	bool refused = false;
	try {
		once.serialize(Void());
	} catch (Error& e) {
		refused = e.code() == error_code_internal_error;
	}
	ASSERT(refused);

	ObjectWriter versioned(IncludeVersion());
	versioned.serialize(Void());
	ASSERT_EQ(versioned.getLength(), 32 + 8);
	uint64_t prefix;
	std::memcpy(&prefix, versioned.getData(), sizeof(prefix));
	ASSERT_EQ(prefix, currentProtocolVersion().withObjectFormFlag().version());

	// A variant that lost its value to an exception names no alternative: the save fails before
	// anything is allocated.
	std::variant<int, Fragile> broken;
	try {
		broken.emplace<1>(0);
	} catch (int) {
	}
	ASSERT(broken.valueless_by_exception());
	bool allocated = false;
	std::vector<uint8_t> buffer;
	std::string what;
	try {
		saveMembers(
		    [&](int32_t length) -> uint8_t* {
			    allocated = true;
			    buffer.resize(size_t(length));
			    return buffer.data();
		    },
		    1, broken);
	} catch (std::runtime_error& e) {
		what = e.what();
	}
	ASSERT(!allocated && what == "type_tag out of range. This should never happen.");
	co_return Void();
}

TEST_CASE("/flow/FlatBuffers/mismatchedFileIdentifier") {
	ObjectWriter writer(Unversioned());
	writer.serialize(OneInt{1});
	TraceEventCapture capture;
	OneInt out;
	int code = 0;
	try {
		ObjectReader(writer.getData(), writer.getLength(), currentProtocolVersion())
		    .deserialize(file_identifier_v<Void>, out);
	} catch (Error& e) {
		code = e.code();
	}
	ASSERT_EQ(code, error_code_internal_error);
	const auto events = capture.eventsOfType("MismatchedFileIdentifier");
	ASSERT_EQ(events.size(), 1u);
	ASSERT_EQ(events[0].valueOf("Expected"), std::to_string(file_identifier_v<Void>));
	ASSERT_EQ(events[0].valueOf("Read"), "12345");
	co_return Void();
}

namespace {
struct Everything {
	uint8_t b = 0;
	std::vector<std::string> strings;
	Optional<UID> id;
	ErrorOr<OneInt> reply;
	std::variant<int64_t, std::string, OneInt> choice;
	VectorRef<StringRef> refs;
	VectorRef<KeyValueRef, VecSerStrategy::PreSerialized> pairs;
	std::vector<bool> bools;
	std::unordered_set<int> set;
	std::vector<UID> ids;
	static constexpr FileIdentifier file_identifier = 777;
	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, b, strings, id, reply, choice, refs, pairs, bools, set, ids);
	}
};

// Reads a damaged message: it may succeed, or fail with serialization_failed; a damaged file
// identifier fails as the mismatch it is.
bool readsSafely(const std::vector<uint8_t>& bytes) {
	Everything out;
	try {
		Arena arena;
		ObjectReader(bytes.data(), int(bytes.size()), currentProtocolVersion())
		    .deserialize(Everything::file_identifier, out, arena);
	} catch (Error& e) {
		return e.code() == error_code_serialization_failed || e.code() == error_code_internal_error;
	}
	return true;
}
} // namespace

TEST_CASE("/flow/FlatBuffers/malformedMessages") {
	Arena arena;
	Everything value;
	value.b = 3;
	value.strings = {"one", "", "three"};
	value.id = UID(1, 2);
	value.reply = OneInt{9};
	value.choice = std::string("choice");
	value.refs.push_back(arena, "ref"_sr);
	value.pairs.push_back(arena, KeyValueRef("a"_sr, "bc"_sr));
	value.bools = {true, false};
	value.set = {5, 6};
	value.ids = {UID(3, 4)};
	const std::vector<uint8_t> good = messageBytes(Everything::file_identifier, value);
	ASSERT(readsSafely(good));

	for (size_t length = 0; length < good.size(); ++length)
		ASSERT(readsSafely(std::vector<uint8_t>(good.begin(), good.begin() + length)));
	// One bit of every byte (which bit varies with the byte); the fuzz target tries the rest.
	for (size_t at = 0; at < good.size(); ++at) {
		std::vector<uint8_t> flipped = good;
		flipped[at] ^= uint8_t(1 << (at % 8));
		ASSERT(readsSafely(flipped));
	}
	// Offsets that all point at one large object: a small message cannot make a large value.
	std::vector<std::string> strings(64);
	strings[0] = std::string(6000, 'x');
	std::vector<uint8_t> shared = messageBytes(1, strings);
	auto u32At = [&](uint32_t at) {
		uint32_t v;
		std::memcpy(&v, shared.data() + at, 4);
		return v;
	};
	const uint32_t field = u32At(0) + 4; // the root table's one field
	const uint32_t firstCell = field + u32At(field) + 4;
	const uint32_t target = firstCell + u32At(firstCell);
	for (uint32_t cell = firstCell; cell < firstCell + 64 * 4; cell += 4) {
		const uint32_t offset = target - cell;
		std::memcpy(shared.data() + cell, &offset, 4);
	}
	int code = 0;
	try {
		std::vector<std::string> out;
		ObjectReader(shared.data(), int(shared.size()), Unversioned()).deserialize(1u, out);
	} catch (Error& e) {
		code = e.code();
	}
	ASSERT_EQ(code, error_code_serialization_failed);
	co_return Void();
}

TEST_CASE("/flow/FlatBuffers/unknownUnionTags") {
	// A tag no alternative has: ErrorOr reads as default_error_or, Optional as absent.
	auto withTag = [](std::vector<uint8_t> bytes, uint8_t tag) {
		uint32_t root;
		std::memcpy(&root, bytes.data(), 4);
		int32_t distance;
		std::memcpy(&distance, bytes.data() + root, 4);
		uint16_t tagOffset;
		std::memcpy(&tagOffset, bytes.data() + root - distance + 4, 2); // entry 2: the tag slot
		bytes[root + tagOffset] = tag;
		return bytes;
	};
	const auto reply = withTag(messageBytes(0x02003039, ErrorOr<OneInt>(OneInt{5})), 3);
	ErrorOr<OneInt> readReply(OneInt{1});
	ObjectReader(reply.data(), int(reply.size()), Unversioned()).deserialize(0x02003039u, readReply);
	ASSERT(readReply.isError() && readReply.getError().code() == error_code_default_error_or);

	const auto maybe = withTag(messageBytes(0x04003039, Optional<OneInt>(OneInt{5})), 2);
	Optional<OneInt> readMaybe = OneInt{1};
	ObjectReader(maybe.data(), int(maybe.size()), Unversioned()).deserialize(0x04003039u, readMaybe);
	ASSERT(!readMaybe.present());
	co_return Void();
}
