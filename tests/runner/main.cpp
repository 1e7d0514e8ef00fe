// qvntest: runs the registered unit tests, one after another, on the event loop, and reports
// each failure with the test's name, file, line and error. Exits non-zero when any test failed.
//
//   qvntest [--seed N] [--timeout SECONDS] [--data-dir DIR] [--knob NAME=VALUE]... [--buggify]
//           [prefix...]           run the tests whose names start with a prefix (all when none
//                                 is given); --data-dir hands every test an absolute folder,
//                                 --knob sets a knob before the first test, --buggify switches
//                                 fault injection on
//   qvntest --list                                        the registered test names
//   qvntest --ctest-prefixes                              one area per line, for ctest
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "flow/actor/Actor.h"
#include "flow/actor/Buggify.h"
#include "flow/actor/Choose.h"
#include "flow/actor/DeterministicRandom.h"
#include "flow/actor/Error.h"
#include "flow/knobs/FlowKnobs.h"
#include "flow/knobs/IKnobCollection.h"
#include "flow/net/Network.h"
#include "flow/platform/Platform.h"
#include "flow/trace/Trace.h"
#include "flow/actor/UnitTest.h"
#include "qvnrpc/file/Net2FileSystem.h"

namespace {

struct Options {
	bool list = false;
	bool ctestPrefixes = false;
	bool seedGiven = false;
	uint32_t seed = 0;
	double timeout = 600;
	Optional<std::string> dataDir;
	std::vector<std::pair<std::string, std::string>> knobs;
	bool buggify = false;
	std::vector<std::string> prefixes;
};

struct Summary {
	int passed = 0;
	int failed = 0;
	int skipped = 0;
};

[[noreturn]] void usage(const char* problem) {
	std::fprintf(stderr,
	             "qvntest: %s\nusage: qvntest [--list | --ctest-prefixes] [--seed N] [--timeout SECONDS] "
	             "[--data-dir DIR] [--knob NAME=VALUE]... [--buggify] [prefix...]\n",
	             problem);
	std::exit(2);
}

Options parseOptions(int argc, char** argv) {
	Options options;
	for (int i = 1; i < argc; ++i) {
		std::string arg = argv[i];
		auto value = [&]() -> const char* {
			if (i + 1 >= argc) usage(("missing value for " + arg).c_str());
			return argv[++i];
		};
		if (arg == "--list") {
			options.list = true;
		} else if (arg == "--ctest-prefixes") {
			options.ctestPrefixes = true;
		} else if (arg == "--seed") {
			char* end;
			const char* text = value();
			options.seed = uint32_t(std::strtoul(text, &end, 10));
			if (*end || !*text) usage("--seed takes a number");
			options.seedGiven = true;
		} else if (arg == "--timeout") {
			char* end;
			options.timeout = std::strtod(value(), &end);
			if (*end || !(options.timeout > 0)) usage("--timeout takes a positive number of seconds");
		} else if (arg == "--data-dir") {
			const std::string dir = value();
			if (!dir.starts_with('/')) usage("--data-dir takes an absolute path");
			options.dataDir = dir;
		} else if (arg == "--knob") {
			const std::string setting = value();
			const size_t equals = setting.find('=');
			if (equals == std::string::npos || equals == 0) usage("--knob takes NAME=VALUE");
			options.knobs.emplace_back(setting.substr(0, equals), setting.substr(equals + 1));
		} else if (arg == "--buggify") {
			options.buggify = true;
		} else if (arg.starts_with("--")) {
			usage(("unknown option " + arg).c_str());
		} else {
			options.prefixes.push_back(arg);
		}
	}
	return options;
}

// Registration order: the list holds the newest first.
std::vector<UnitTest*> registeredTests() {
	std::vector<UnitTest*> tests;
	for (UnitTest* t = unitTestList; t; t = t->next)
		tests.push_back(t);
	std::reverse(tests.begin(), tests.end());
	return tests;
}

// The area of a test name: for "/a/b/c" the first two components ("/a/b/"), for "a/b" the
// first ("a/"); a name with fewer components is its own area.
std::string areaOf(const std::string& name) {
	size_t start = name.starts_with('/') ? 1 : 0;
	size_t components = start ? 2 : 1;
	size_t end = start;
	for (size_t i = 0; i < components; ++i) {
		end = name.find('/', end);
		if (end == std::string::npos) return name;
		++end;
	}
	return name.substr(0, end);
}

// The areas of all tests, leaving out any area that another one is a prefix of, so that every
// test runs under exactly one area.
std::vector<std::string> ctestAreas(const std::vector<UnitTest*>& tests) {
	std::vector<std::string> areas;
	for (UnitTest* t : tests)
		areas.push_back(areaOf(t->name));
	std::sort(areas.begin(), areas.end());
	areas.erase(std::unique(areas.begin(), areas.end()), areas.end());
	std::vector<std::string> kept;
	for (const std::string& area : areas) {
		bool covered = std::any_of(areas.begin(), areas.end(),
		                           [&](const std::string& other) { return other != area && area.starts_with(other); });
		if (!covered) kept.push_back(area);
	}
	return kept;
}

std::vector<UnitTest*> selectTests(const std::vector<UnitTest*>& tests, const std::vector<std::string>& prefixes) {
	if (prefixes.empty()) return tests;
	std::vector<UnitTest*> selected;
	for (UnitTest* t : tests) {
		std::string name = t->name;
		if (std::any_of(prefixes.begin(), prefixes.end(), [&](const std::string& p) { return name.starts_with(p); }))
			selected.push_back(t);
	}
	return selected;
}

void report(const UnitTest* test, const Optional<Error>& failure, Summary* summary) {
	if (failure.present()) {
		++summary->failed;
		std::printf("FAIL %s (%s:%d): %s (%d)\n", test->name, test->file, test->line, failure.get().name(),
		            failure.get().code());
	} else if (Optional<std::string> reason = takeUnitTestSkipReason(); reason.present()) {
		++summary->skipped;
		std::printf("SKIP %s: %s\n", test->name, reason.get().c_str());
	} else {
		++summary->passed;
		std::printf("PASS %s\n", test->name);
	}
	std::fflush(stdout);
}

// Runs each test to completion, a test that outlives `timeout` failing with timed_out, then
// stops the loop. Every test starts from the seed, so that one test run alone with --seed draws
// what it drew in the whole run.
Future<Void> runTests(std::vector<UnitTest*> tests, uint32_t seed, double timeout, Optional<std::string> dataDir,
                      Summary* summary) {
	for (UnitTest* test : tests) {
		// Each test starts from a fresh turn of the loop, not inside its predecessor's end.
		co_await delay(0);
		takeUnitTestSkipReason();
		seedDeterministicRandom(int32_t(seed));
		Optional<Error> failure;
		try {
			UnitTestParameters params;
			params.dataDir = dataDir;
			Future<Void> body = test->func(params);
			Future<Void> limit = delay(timeout);
			auto outcome = co_await choose(body, limit);
			if (outcome.index() == 1) throw timed_out();
		} catch (...) {
			failure = currentError();
		}
		report(test, failure, summary);
	}
	g_network->stop();
	co_return Void();
}

// Before the loop runs, so that the loop picks up kernel AIO's submission call. A host that
// refuses kernel AIO runs the tests with it disabled, as a deployment would through the knob.
void startFileSystem() {
	try {
		Net2FileSystem::newFileSystem();
	} catch (const Error& e) {
		if (e.code() != error_code_io_error) throw;
		std::fprintf(stderr, "qvntest: kernel AIO refused; running with DISABLE_POSIX_KERNEL_AIO=1\n");
		const_cast<FlowKnobs*>(FLOW_KNOBS)->DISABLE_POSIX_KERNEL_AIO = 1;
		Net2FileSystem::newFileSystem();
	}
}

} // namespace

int main(int argc, char** argv) {
	Options options = parseOptions(argc, argv);
	std::vector<UnitTest*> tests = registeredTests();

	if (options.list) {
		for (UnitTest* t : tests)
			std::printf("%s\n", t->name);
		return 0;
	}
	if (options.ctestPrefixes) {
		for (const std::string& area : ctestAreas(tests))
			std::printf("%s\n", area.c_str());
		return 0;
	}

	std::vector<UnitTest*> selected = selectTests(tests, options.prefixes);
	if (selected.empty() && !options.prefixes.empty()) {
		std::fprintf(stderr, "qvntest: no test name starts with the given prefixes\n");
		std::printf("0 passed, 0 failed\n");
		return 1;
	}

	uint32_t seed = options.seedGiven ? options.seed : getRandomSeed();
	std::printf("Random seed: %" PRIu32 " (replay with --seed %" PRIu32 ")\n", seed, seed);

	g_network = newNet2();
	TraceEvent::setNetworkThread();
	startFileSystem();
	IKnobCollection::setupKnobs(options.knobs);
	if (options.buggify) {
		setBuggifyEnabled(true, BuggifyKind::General);
		setBuggifyEnabled(true, BuggifyKind::Client);
	}
	Summary summary;
	Future<Void> done = runTests(selected, seed, options.timeout, options.dataDir, &summary);
	g_network->runLoop();

	if (summary.skipped)
		std::printf("%d passed, %d failed, %d skipped\n", summary.passed, summary.failed, summary.skipped);
	else
		std::printf("%d passed, %d failed\n", summary.passed, summary.failed);
	return summary.failed ? 1 : 0;
}
