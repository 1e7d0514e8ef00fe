// System-keyspace codecs against hand-written memcpy codecs of the same bytes: building a
// UID-prefixed key and reading a shard-map entry of three source and three destination servers
// in the layout without tags or shard IDs (the baseline checks the version window and each count
// against what is left, as a safe reader must). Prints each ratio (goal <= 3x).
#include <benchmark/benchmark.h>

#include <cstring>

#include "RatioReporter.h"
#include "qvnclient/keys/KeyServers.h"
#include "qvnclient/keys/MutationLogKeys.h"
#include "qvnclient/keys/SystemKeys.h"

namespace {
const UID uid(0x0102030405060708ULL, 0x1112131415161718ULL);

void BM_EncodeUidPrefixedKey(benchmark::State& state) {
	for (auto _ : state) {
		Key k = encodeUidPrefixedKey(backupAgentKeys.begin, uid);
		benchmark::DoNotOptimize(k.begin());
	}
}
BENCHMARK(BM_EncodeUidPrefixedKey);

void BM_MemcpyUidPrefixedKey(benchmark::State& state) {
	const KeyRef prefix = backupAgentKeys.begin;
	for (auto _ : state) {
		Arena arena;
		auto* out = static_cast<uint8_t*>(arena.allocate(prefix.size() + 16));
		std::memcpy(out, prefix.begin(), prefix.size());
		const uint64_t halves[2] = {uid.first(), uid.second()};
		std::memcpy(out + prefix.size(), halves, 16);
		Key k(KeyRef(out, prefix.size() + 16), arena);
		benchmark::DoNotOptimize(k.begin());
	}
}
BENCHMARK(BM_MemcpyUidPrefixedKey);

// A shard moving from three servers to three others, in the layout by UID.
const Value& keyServersValue() {
	static const Value value = [] {
		std::vector<UID> src, dest;
		for (uint64_t i = 1; i <= 3; ++i) {
			src.emplace_back(i, i * 7);
			dest.emplace_back(i + 10, i * 11);
		}
		return encodeKeyServersValue(RangeResult(), src, dest);
	}();
	return value;
}

void BM_DecodeKeyServersValue(benchmark::State& state) {
	const RangeResult serverTags;
	const ValueRef v = keyServersValue();
	std::vector<UID> src, dest;
	for (auto _ : state) {
		decodeKeyServersValue(serverTags, v, src, dest);
		benchmark::DoNotOptimize(src.data());
		benchmark::DoNotOptimize(dest.data());
	}
}
BENCHMARK(BM_DecodeKeyServersValue);

// The same checks a safe reader needs: the version window and each count against what is left.
void BM_MemcpyKeyServersValue(benchmark::State& state) {
	const ValueRef v = keyServersValue();
	std::vector<UID> src, dest;
	for (auto _ : state) {
		uint64_t version;
		std::memcpy(&version, v.begin(), 8);
		if ((version & 0x0FFFFFFFFFFFFFFFULL) <= 0x0E7A00A200060000ULL) state.SkipWithError("version");
		const uint8_t* p = v.begin() + 8;
		for (std::vector<UID>* list : {&src, &dest}) {
			int32_t n;
			std::memcpy(&n, p, 4);
			p += 4;
			if (n < 0 || int64_t(n) * 16 > v.end() - p) state.SkipWithError("count");
			list->clear();
			for (int32_t i = 0; i < n; ++i, p += 16) {
				uint64_t halves[2];
				std::memcpy(halves, p, 16);
				list->emplace_back(halves[0], halves[1]);
			}
		}
		benchmark::DoNotOptimize(src.data());
		benchmark::DoNotOptimize(dest.data());
	}
}
BENCHMARK(BM_MemcpyKeyServersValue);
} // namespace

int main(int argc, char** argv) {
	return runBenchmarks(argc, argv,
	                     {
	                         {"encodeUidPrefixedKey", "BM_EncodeUidPrefixedKey", "BM_MemcpyUidPrefixedKey", 3.0},
	                         {"decodeKeyServersValue", "BM_DecodeKeyServersValue", "BM_MemcpyKeyServersValue", 3.0},
	                     });
}
