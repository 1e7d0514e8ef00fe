// libFuzzer target for the readers of stored and received bytes: the object reader (bare bytes,
// arena-held, with a version header) and the binary readers (BinaryReader, ArenaReader, with the
// object-form flag). Whatever the bytes, a read may only succeed or fail with
// serialization_failed or incompatible_protocol_version. Built and run by scripts/fuzz.sh.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <unordered_set>
#include <variant>
#include <vector>

#include "flow/serialize/BinaryReader.h"
#include "flow/serialize/BinaryWriter.h"
#include "flow/serialize/ObjectSerializer.h"

namespace {

struct Leaf {
	int32_t value = 0;
	Standalone<StringRef> name;
	static constexpr FileIdentifier file_identifier = 0x00F023;
	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, value, name);
	}
};

// Every kind of member the object form has.
struct Record {
	uint8_t b = 0;
	std::vector<std::string> strings;
	Optional<UID> id;
	ErrorOr<EnsureTable<Leaf>> reply;
	std::variant<int64_t, std::string, Leaf> choice;
	VectorRef<StringRef> refs;
	VectorRef<KeyValueRef, VecSerStrategy::PreSerialized> pairs;
	std::vector<bool> bools;
	std::unordered_set<int> set;
	std::vector<UID> ids;
	std::vector<Leaf> leaves;
	double d = 0;
	static constexpr FileIdentifier file_identifier = 0x00F022;
	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, b, strings, id, reply, choice, refs, pairs, bools, set, ids, leaves, d);
	}
};

// The binary form's composites.
struct BinaryRecord {
	std::string text;
	std::map<int32_t, Optional<StringRef>> map;
	std::variant<int8_t, UID, std::vector<int16_t>> choice;
	VectorRef<KeyValueRef> pairs;
	Standalone<StringRef> bytes;
	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, text, map, choice, pairs, bytes);
	}
};

Record sampleRecord(Arena& arena) {
	Record r;
	r.b = 1;
	r.strings = {"one", "", "three"};
	r.id = UID(1, 2);
	r.reply = EnsureTable<Leaf>(Leaf{5, "leaf"_sr});
	r.choice = std::string("choice");
	r.refs.push_back(arena, "ref"_sr);
	r.pairs.push_back(arena, KeyValueRef("k"_sr, "v"_sr));
	r.bools = {true, false};
	r.set = {1, 2};
	r.ids = {UID(3, 4)};
	r.leaves = {Leaf{6, ""_sr}};
	r.d = 0.5;
	return r;
}

// How the input's first byte says to read the rest.
enum class Road : uint8_t {
	ObjectBare,
	ObjectInArena,
	ObjectVersioned,
	Binary,
	BinaryVersioned,
	ArenaVersioned,
	Count
};

void read(Road road, const uint8_t* data, int size) {
	Arena arena;
	switch (road) {
	case Road::ObjectBare: {
		// In place over the fuzzer's own buffer, so that a read past its end is caught.
		Record r;
		ObjectReader reader(data, size, arena, Unversioned());
		reader.deserialize(size >= 8 ? read_file_identifier(data) : Record::file_identifier, r);
		break;
	}
	case Road::ObjectInArena: {
		ErrorOr<EnsureTable<Record>> r;
		ObjectReader reader(data, size, arena, currentProtocolVersion());
		reader.deserialize(size >= 8 ? read_file_identifier(data) : 0, r, arena);
		break;
	}
	case Road::ObjectVersioned: {
		std::vector<Standalone<StringRef>> r;
		ObjectReader reader(data, size, arena, IncludeVersion());
		reader.deserialize(size >= 16 ? read_file_identifier(data + 8) : 0, r);
		break;
	}
	case Road::Binary: {
		BinaryRecord r;
		BinaryReader reader(data, size, PresetVersion(currentProtocolVersion()));
		reader >> r;
		break;
	}
	case Road::BinaryVersioned:
	case Road::ArenaVersioned: {
		// With the object-form flag the vector is read as the message after the header, which
		// must then carry the vector's identifier (a mismatch is an internal error by design).
		int32_t prefix = 0;
		std::vector<Leaf> leaves;
		auto readBoth = [&](auto& reader) {
			reader >> prefix;
			const bool object = reader.protocolVersion().hasObjectFormFlag();
			if (object && (size < 16 || read_file_identifier(data + 8) != file_identifier_v<std::vector<Leaf>>)) return;
			reader >> leaves;
		};
		if (road == Road::BinaryVersioned) {
			BinaryReader reader(data, size, IncludeVersion());
			readBoth(reader);
		} else {
			ArenaReader reader(arena, StringRef(data, size), IncludeVersion());
			readBoth(reader);
		}
		break;
	}
	case Road::Count:
		break;
	}
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
	if (size < 1 || size > (1 << 20)) return 0;
	const Road road = Road(data[0] % uint8_t(Road::Count));
	try {
		read(road, data + 1, int(size - 1));
	} catch (Error& e) {
		if (e.code() != error_code_serialization_failed && e.code() != error_code_incompatible_protocol_version) {
			std::fprintf(stderr, "read ended in error %d (%s)\n", e.code(), e.name());
			std::abort();
		}
	}
	return 0;
}

// With QVN_FUZZ_SEED_DIR set, writes one well-formed input per road there first.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
	const char* dir = std::getenv("QVN_FUZZ_SEED_DIR");
	if (!dir) return 0;
	Arena arena;
	const Record record = sampleRecord(arena);
	auto save = [&](Road road, StringRef bytes) {
		std::ofstream out(std::string(dir) + "/seed" + std::to_string(int(road)), std::ios::binary);
		out.put(char(road));
		out.write(reinterpret_cast<const char*>(bytes.begin()), bytes.size());
	};
	save(Road::ObjectBare, ObjectWriter::toValue(record, Unversioned()));
	save(Road::ObjectInArena, ObjectWriter::toValue(ErrorOr<EnsureTable<Record>>(record), Unversioned()));
	const std::vector<Standalone<StringRef>> strings = {"a"_sr, ""_sr, "bcd"_sr};
	save(Road::ObjectVersioned, ObjectWriter::toValue(strings, IncludeVersion()));
	BinaryRecord binary;
	binary.text = "text";
	binary.map[3] = "three"_sr;
	binary.choice = std::vector<int16_t>{1, 2};
	binary.pairs.push_back(arena, KeyValueRef("k"_sr, "v"_sr));
	binary.bytes = "bytes"_sr;
	save(Road::Binary, BinaryWriter::toValue(binary, PresetVersion(currentProtocolVersion())));
	BinaryWriter plain(IncludeVersion());
	plain << int32_t(7) << std::vector<Leaf>{Leaf{1, "one"_sr}};
	save(Road::BinaryVersioned, plain.toValue());
	save(Road::ArenaVersioned, ObjectWriter::toValue(std::vector<Leaf>{Leaf{2, "two"_sr}}, IncludeVersion()));
	return 0;
}
