// Tests of the platform services: backtrace text, page mappings, the random seed and the fatal
// exits (in child processes).
#include "flow/platform/Platform.h"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include "flow/actor/Assert.h"
#include "flow/actor/DeterministicRandom.h"
#include "flow/knobs/ScopedFlowKnob.h"
#include "flow/actor/UnitTest.h"
#include "support/ChildProcess.h"

TEST_CASE("/flow/Platform/backtrace") {
	std::string text = getBacktrace();
	ASSERT(text.starts_with("addr2line -e "));
	ASSERT(text.find(".debug -p -C -f -i 0x") != std::string::npos);
	ASSERT_EQ(text.find('\n'), std::string::npos);
	void* one = nullptr;
	ASSERT(formatBacktrace(&one, 1).ends_with(".debug -p -C -f -i"));
	co_return Void();
}

TEST_CASE("/flow/Platform/clocks") {
	double wall = platformTimer();
	double first = platformTimerMonotonic();
	ASSERT(std::abs(first - wall) < 0.01);
	for (int i = 0; i < 1000; ++i) {
		double next = platformTimerMonotonic();
		ASSERT(next >= first);
		first = next;
	}
	ASSERT(std::abs(double(platformTimerNanoseconds()) * 1e-9 - platformTimer()) < 0.01);
	co_return Void();
}

TEST_CASE("/flow/Platform/text") {
	for (auto [seconds, text] :
	     {std::pair(1.5, "1970-01-01 00:00:01.500 +0000"), std::pair(0.25, "1970-01-01 00:00:00.250 +0000"),
	      std::pair(86400.125, "1970-01-02 00:00:00.125 +0000"), std::pair(2.0009, "1970-01-01 00:00:02.000 +0000")})
		ASSERT_EQ(formatEpochUtc(seconds), text);
	for (auto [input, trimmed] :
	     {std::pair("\t a b \r", "a b"), std::pair(" x\n", "x\n"), std::pair(" \t\r", ""), std::pair("", "")})
		ASSERT_EQ(trimWhitespace(input), trimmed);

	std::string knob = "QVN_KNOB_min_trace_severity=10", other = "XQVN_KNOB_a=1", bare = "QVN_KNOB_", plain = "HOME=/";
	char* environment[] = {knob.data(), other.data(), bare.data(), plain.data(), nullptr};
	ASSERT(collectEnvironmentKnobs(environment) == std::vector<std::string>({"min_trace_severity=10", ""}));
	co_return Void();
}

TEST_CASE("/flow/Platform/memoryQuota") {
	// Limits last for the process, so they are set in child processes.
	ChildOutcome tooHigh = runInChildProcess([] {
		rlimit current;
		getrlimit(RLIMIT_AS, &current);
		rlimit lowered{RLIM_INFINITY - 1, RLIM_INFINITY - 1};
		if (current.rlim_max == RLIM_INFINITY) setrlimit(RLIMIT_AS, &lowered);
		try {
			setMemoryQuota(RLIM_INFINITY);
		} catch (Error& e) {
			_exit(e.code() == error_code_platform_error ? 0 : 2);
		}
		_exit(1);
	});
	ASSERT(tooHigh.exited);
	ASSERT_EQ(tooHigh.exitCode, 0);

	ChildOutcome applied = runInChildProcess([] {
		setMemoryQuota(0);
		setMemoryQuota(uint64_t(1) << 46);
		rlimit current;
		getrlimit(RLIMIT_AS, &current);
		_exit(current.rlim_cur == rlim_t(1) << 46 ? 0 : 1);
	});
	ASSERT(applied.exited);
	ASSERT_EQ(applied.exitCode, 0);
	co_return Void();
}

TEST_CASE("/flow/Platform/pages") {
	const size_t pageSize = size_t(sysconf(_SC_PAGESIZE));
	for (size_t size : {size_t(1), pageSize, size_t(128 << 10)}) {
		auto* bytes = static_cast<unsigned char*>(allocateHugeOrPlainPages(size, false, true));
		ASSERT_EQ(reinterpret_cast<uintptr_t>(bytes) % pageSize, 0u);
		for (size_t i = 0; i < size; ++i)
			ASSERT_EQ(bytes[i], 0);
		memset(bytes, 0xab, size);
	}
	co_return Void();
}

namespace {

// The protection bits ("rw-p", "---p", ...) of the mapping that holds address, from /proc/self/maps.
std::string protectionAt(const void* address) {
	auto target = reinterpret_cast<uintptr_t>(address);
	std::ifstream maps("/proc/self/maps");
	std::string line;
	while (std::getline(maps, line)) {
		uintptr_t begin = 0, end = 0;
		char perms[5] = {};
		if (sscanf(line.c_str(), "%lx-%lx %4s", &begin, &end, perms) == 3 && begin <= target && target < end)
			return perms;
	}
	return "unmapped";
}

} // namespace

TEST_CASE("/flow/Platform/guardPages") {
	ScopedFlowKnob guardPages(&FlowKnobs::FAST_ALLOC_ALLOW_GUARD_PAGES, true);
	const size_t pageSize = size_t(sysconf(_SC_PAGESIZE));
	for (size_t size : {size_t(128 << 10), pageSize + 1}) {
		auto* bytes = static_cast<char*>(allocateHugeOrPlainPages(size, false, true));
		size_t rounded = (size + pageSize - 1) / pageSize * pageSize;
		ASSERT_EQ(reinterpret_cast<uintptr_t>(bytes) % pageSize, 0u);
		ASSERT_EQ(protectionAt(bytes - 1), "---p");
		ASSERT_EQ(protectionAt(bytes), "rw-p");
		ASSERT_EQ(protectionAt(bytes + rounded - 1), "rw-p");
		ASSERT_EQ(protectionAt(bytes + rounded), "---p");
	}
	co_return Void();
}

TEST_CASE("/flow/Platform/randomSeed") {
	// Four random bytes agree by chance with probability 2^-32 per pair; three draws never all agree.
	uint32_t a = getRandomSeed(), b = getRandomSeed(), c = getRandomSeed();
	ASSERT(a != b || b != c);
	co_return Void();
}

TEST_CASE("/flow/Platform/fatalExits") {
	ChildOutcome oom = runInChildProcess([] { outOfMemory(); });
	ASSERT(oom.exited);
	ASSERT_EQ(oom.exitCode, 20);
	ASSERT_EQ(oom.stderrText, "ERROR: Out of memory\n");

	ChildOutcome critical = runInChildProcess([] { criticalError(7, "TestCritical", "it broke"); });
	ASSERT(critical.exited);
	ASSERT_EQ(critical.exitCode, 7);
	ASSERT_EQ(critical.stderrText, "ERROR: it broke\n");

	ScopedFlowKnob abortOnFailure(&FlowKnobs::ABORT_ON_FAILURE, true);
	ChildOutcome success = runInChildProcess([] { flushAndExit(0); });
	ASSERT(success.exited);
	ASSERT_EQ(success.exitCode, 0);
	ChildOutcome failure = runInChildProcess([] { flushAndExit(3); });
	ASSERT(!failure.exited);
	ASSERT_EQ(failure.signal, SIGABRT);
	co_return Void();
}
