// Serialization speed against named baselines, in one run: the object form's writer and reader
// on a message of a UID and 1,000 key-value pairs against msgpack-cxx packing and unpacking the
// same data (goals: write at most 1.5x, read at most 1.0x), and BinaryWriter against
// hand-written std::string appends of the same bytes (goal: at most 1.5x). Both readers leave
// the keys and values where they are and build the same arena-held vector of views.
#include <benchmark/benchmark.h>

#include <msgpack.hpp>

#include <cstring>
#include <string>
#include <vector>

#include "RatioReporter.h"
#include "flow/serialize/BinaryWriter.h"
#include "flow/serialize/ObjectSerializer.h"

namespace {

struct Message {
	UID id;
	VectorRef<KeyValueRef> pairs;
	static constexpr FileIdentifier file_identifier = 0x00BEEF;
	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, id, pairs);
	}
};

// Keys like "key/000123" and 40-byte values, in one arena.
struct Data {
	Arena arena;
	Message message;
	std::vector<std::pair<std::string, std::string>> strings;

	Data() {
		message.id = UID(0x0123456789abcdefULL, 0xfedcba9876543210ULL);
		for (int i = 0; i < 1000; ++i) {
			char key[16];
			std::snprintf(key, sizeof(key), "key/%06d", i);
			strings.emplace_back(key, std::string(40, char('a' + i % 26)));
		}
		for (const auto& [k, v] : strings)
			message.pairs.push_back(arena, KeyValueRef(StringRef(arena, k), StringRef(arena, v)));
	}
};
const Data& data() {
	static const Data d;
	return d;
}

// msgpack-cxx's view of the same message: the UID's halves and the pairs as binary strings.
void packMessage(msgpack::sbuffer& buffer, const Message& m) {
	msgpack::packer<msgpack::sbuffer> packer(buffer);
	packer.pack_array(3);
	packer.pack_uint64(m.id.first());
	packer.pack_uint64(m.id.second());
	packer.pack_array(uint32_t(m.pairs.size()));
	for (const KeyValueRef& kv : m.pairs) {
		packer.pack_array(2);
		packer.pack_bin(uint32_t(kv.key.size()));
		packer.pack_bin_body(reinterpret_cast<const char*>(kv.key.begin()), uint32_t(kv.key.size()));
		packer.pack_bin(uint32_t(kv.value.size()));
		packer.pack_bin_body(reinterpret_cast<const char*>(kv.value.begin()), uint32_t(kv.value.size()));
	}
}

void BM_ObjectWrite(benchmark::State& state) {
	const Message& m = data().message;
	for (auto _ : state) {
		ObjectWriter writer(Unversioned());
		writer.serialize(m);
		benchmark::DoNotOptimize(writer.getData());
	}
}
BENCHMARK(BM_ObjectWrite);

void BM_MsgpackPack(benchmark::State& state) {
	const Message& m = data().message;
	for (auto _ : state) {
		msgpack::sbuffer buffer;
		packMessage(buffer, m);
		benchmark::DoNotOptimize(buffer.data());
	}
}
BENCHMARK(BM_MsgpackPack);

// Reads back into the same shape: a UID and key-value views into the message.
void BM_ObjectRead(benchmark::State& state) {
	const Standalone<StringRef> bytes = ObjectWriter::toValue(data().message, Unversioned());
	for (auto _ : state) {
		Message m;
		Arena arena;
		ObjectReader reader(bytes.begin(), bytes.size(), bytes.arena(), Unversioned());
		reader.deserialize(Message::file_identifier, m, arena);
		benchmark::DoNotOptimize(m.pairs.size());
	}
}
BENCHMARK(BM_ObjectRead);

// msgpack-cxx copies each string and bin into its zone unless told to refer to the buffer: told
// so here, it does what the object reader does, views into the received bytes.
bool referToBuffer(msgpack::type::object_type, std::size_t, void*) {
	return true;
}

void BM_MsgpackUnpack(benchmark::State& state) {
	msgpack::sbuffer buffer;
	packMessage(buffer, data().message);
	for (auto _ : state) {
		msgpack::object_handle handle = msgpack::unpack(buffer.data(), buffer.size(), referToBuffer);
		const msgpack::object& root = handle.get();
		Message m;
		Arena arena;
		m.id = UID(root.via.array.ptr[0].as<uint64_t>(), root.via.array.ptr[1].as<uint64_t>());
		const msgpack::object_array& pairs = root.via.array.ptr[2].via.array;
		m.pairs.resize(arena, int(pairs.size));
		for (uint32_t i = 0; i < pairs.size; ++i) {
			const msgpack::object_bin& k = pairs.ptr[i].via.array.ptr[0].via.bin;
			const msgpack::object_bin& v = pairs.ptr[i].via.array.ptr[1].via.bin;
			m.pairs[int(i)] = KeyValueRef(StringRef(reinterpret_cast<const uint8_t*>(k.ptr), int(k.size)),
			                              StringRef(reinterpret_cast<const uint8_t*>(v.ptr), int(v.size)));
		}
		benchmark::DoNotOptimize(m.pairs.size());
	}
}
BENCHMARK(BM_MsgpackUnpack);

// The binary form of the message: the UID, then a count and each pair's two length-led strings.
void BM_BinaryWriter(benchmark::State& state) {
	const Message& m = data().message;
	for (auto _ : state) {
		BinaryWriter writer(PresetVersion(currentProtocolVersion()));
		writer << m.id << m.pairs;
		benchmark::DoNotOptimize(writer.getData());
	}
}
BENCHMARK(BM_BinaryWriter);

void BM_StringAppend(benchmark::State& state) {
	const Message& m = data().message;
	auto appendInt = [](std::string& out, auto value) {
		out.append(reinterpret_cast<const char*>(&value), sizeof(value));
	};
	for (auto _ : state) {
		std::string out;
		appendInt(out, m.id.first());
		appendInt(out, m.id.second());
		appendInt(out, int32_t(m.pairs.size()));
		for (const KeyValueRef& kv : m.pairs) {
			appendInt(out, int32_t(kv.key.size()));
			out.append(reinterpret_cast<const char*>(kv.key.begin()), kv.key.size());
			appendInt(out, int32_t(kv.value.size()));
			out.append(reinterpret_cast<const char*>(kv.value.begin()), kv.value.size());
		}
		benchmark::DoNotOptimize(out.data());
	}
}
BENCHMARK(BM_StringAppend);

} // namespace

int main(int argc, char** argv) {
	return runBenchmarks(argc, argv,
	                     {
	                         {"ObjectWriter write", "BM_ObjectWrite", "BM_MsgpackPack", 1.5},
	                         {"ObjectReader read", "BM_ObjectRead", "BM_MsgpackUnpack", 1.0},
	                         {"BinaryWriter", "BM_BinaryWriter", "BM_StringAppend", 1.5},
	                     });
}
