// Reading a 64 MiB key list (a third of its keys quoted, a third with escapes) into key ranges,
// against one pass that only cuts the same text into views at spaces and ';' as the baseline
// (goal: at most 3x). The parser must not pay per escape for moving the rest of the text.
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>
#include <vector>

#include "RatioReporter.h"
#include "qvnbackup/parsers/ArgumentParsers.h"

namespace {

const std::string& keyList() {
	static const std::string text = [] {
		std::string out;
		out.reserve(64 << 20);
		char buffer[64];
		for (int i = 0; out.size() < (64u << 20); ++i) {
			switch (i % 3) {
			case 0:
				std::snprintf(buffer, sizeof buffer, "key%08da key%08db;", i, i);
				break;
			case 1:
				std::snprintf(buffer, sizeof buffer, "\"key %08da\" \"key %08db\";", i, i);
				break;
			default:
				std::snprintf(buffer, sizeof buffer, "key\\x%02x%08da key\\x%02x%08db\\ ;", i % 256, i, i % 256, i);
				break;
			}
			out += buffer;
		}
		return out;
	}();
	return text;
}

void BM_CutIntoViews(benchmark::State& state) {
	const std::string& text = keyList();
	for (auto _ : state) {
		std::vector<std::string_view> tokens;
		size_t start = 0;
		for (size_t i = 0; i <= text.size(); ++i) {
			if (i == text.size() || text[i] == ' ' || text[i] == ';') {
				if (i > start) tokens.emplace_back(text.data() + start, i - start);
				start = i + 1;
			}
		}
		benchmark::DoNotOptimize(tokens.data());
	}
}

void BM_ParseKeyRangeArguments(benchmark::State& state) {
	const std::string& text = keyList();
	for (auto _ : state) {
		KeyRanges ranges;
		parseKeyRangeArguments(text, ranges);
		benchmark::DoNotOptimize(ranges.begin());
	}
}

BENCHMARK(BM_CutIntoViews)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseKeyRangeArguments)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
	return runBenchmarks(argc, argv,
	                     {
	                         {"key list parse", "BM_ParseKeyRangeArguments", "BM_CutIntoViews", 3.0},
	                     });
}
