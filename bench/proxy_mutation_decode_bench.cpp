// Reading the mutations of a commit: 100 mutations with 10 KiB values against 100 with 10-byte
// values. The reader leaves keys and values in the message, so the large ones cost about what
// the small ones do. Goal: at most 1.5x.
#include <benchmark/benchmark.h>

#include <string>

#include "RatioReporter.h"
#include "flow/serialize/ObjectSerializer.h"
#include "qvnclient/types/Mutation.h"

namespace {

// The mutation list of a commit as one message.
struct MutationMessage {
	static constexpr FileIdentifier file_identifier = 0x4D5501;
	VectorRef<MutationRef> mutations;
	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, mutations);
	}
};

Standalone<StringRef> messageOf(int valueBytes) {
	Arena arena;
	MutationMessage message;
	const std::string value(valueBytes, 'v');
	for (int k = 0; k < 100; ++k) {
		const std::string key = "key/" + std::to_string(k);
		message.mutations.push_back(arena,
		                            MutationRef(MutationRef::SetValue, StringRef(arena, StringRef(key)), StringRef(arena, StringRef(value))));
	}
	ObjectWriter writer((Unversioned()));
	writer.serialize(message);
	return writer.toStringRef();
}

void BM_DecodeMutations(benchmark::State& state) {
	const Standalone<StringRef> bytes = messageOf(int(state.range(0)));
	for (auto _ : state) {
		MutationMessage message;
		ObjectReader reader(bytes.begin(), bytes.size(), bytes.arena(), Unversioned());
		reader.deserialize(message);
		benchmark::DoNotOptimize(message.mutations.back().param2.begin());
	}
	state.SetBytesProcessed(state.iterations() * int64_t(bytes.size()));
}
BENCHMARK(BM_DecodeMutations)->Arg(10)->Arg(10 << 10);

} // namespace

int main(int argc, char** argv) {
	return runBenchmarks(argc, argv,
	                     { { "100 mutations of 10 KiB", "BM_DecodeMutations/10240", "BM_DecodeMutations/10", 1.5 } });
}
