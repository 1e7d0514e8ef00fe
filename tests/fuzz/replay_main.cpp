// Replays a fuzz target's committed corpus without libFuzzer, so that any compiler builds it and
// every change runs each input through the readers under the sanitizers: fuzz_replay DIR...
// A corpus that is missing or empty fails, so a lost corpus cannot pass as a clean run.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
	if (argc < 2) {
		std::fprintf(stderr, "usage: %s CORPUS_DIR...\n", argv[0]);
		return 2;
	}
	for (int i = 1; i < argc; ++i) {
		std::vector<std::filesystem::path> inputs;
		std::error_code ec;
		for (const auto& entry : std::filesystem::directory_iterator(argv[i], ec))
			if (entry.is_regular_file()) inputs.push_back(entry.path());
		if (ec || inputs.empty()) {
			std::fprintf(stderr, "%s: no corpus inputs in %s\n", argv[0], argv[i]);
			return 1;
		}
		std::sort(inputs.begin(), inputs.end());
		for (const auto& path : inputs) {
			std::ifstream in(path, std::ios::binary);
			const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
			// A heap block of exactly the input's size, so that a read past its end is caught.
			const std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes.size()]);
			std::copy(bytes.begin(), bytes.end(), exact.get());
			LLVMFuzzerTestOneInput(exact.get(), bytes.size());
		}
		std::printf("replayed %zu inputs from %s\n", inputs.size(), argv[i]);
	}
	return 0;
}
