// The profile file as a reader sees it, the file-name template and the SIGPROF hand-over.
#include "flow/profile/Profiler.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include <elf.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "flow/net/Network.h"
#include "flow/platform/Platform.h"
#include "flow/trace/TraceEventCapture.h"
#include "flow/actor/UnitTest.h"
#include "support/ScratchDirectory.h"

namespace {

struct ProfileModule {
	uint64_t loadAddress = 0;
	std::string name;
	std::vector<uint32_t> segmentTypes;
};

// A reader of the file format; any malformation fails an assertion.
struct ParsedProfile {
	uint64_t periodNanoseconds = 0;
	std::vector<ProfileModule> modules;
	size_t headerLength = 0;
	std::vector<std::vector<uint64_t>> samples;

	explicit ParsedProfile(const std::string& fileName) {
		std::ifstream in(fileName, std::ios::binary);
		std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
		size_t at = 0;
		auto take = [&](auto& value) {
			ASSERT(at + sizeof(value) <= bytes.size());
			memcpy(&value, bytes.data() + at, sizeof(value));
			at += sizeof(value);
		};
		uint64_t word = 0;
		take(word);
		ASSERT_EQ(word, 257);
		take(periodNanoseconds);
		for (take(word); word != 0; take(word)) {
			ASSERT_EQ(word, 1);
			ProfileModule module;
			take(module.loadAddress);
			uint32_t nameLength = 0;
			take(nameLength);
			ASSERT(at + nameLength <= bytes.size());
			module.name = bytes.substr(at, nameLength);
			at += nameLength;
			// Segment records follow until the next module record or the end mark.
			while (at + 8 <= bytes.size() && memcmp(bytes.data() + at, "\x02\0\0\0\0\0\0\0", 8) == 0) {
				uint64_t fields[8];
				take(fields);
				module.segmentTypes.push_back(uint32_t(fields[1]));
			}
			modules.push_back(module);
		}
		while (at % 8) {
			ASSERT_EQ(bytes[at], 0);
			++at;
		}
		headerLength = at;
		ASSERT_EQ(bytes.size() % 8, 0);
		std::vector<uint64_t> sample;
		for (; at < bytes.size(); at += 8) {
			memcpy(&word, bytes.data() + at, 8);
			sample.push_back(word);
			if (word == ~uint64_t(0)) {
				samples.push_back(std::move(sample));
				sample.clear();
			}
		}
		ASSERT(sample.empty());
	}
};

void burnCpu(double seconds) {
	double end = platformTimer() + seconds;
	volatile uint64_t sink = 0;
	while (platformTimer() < end)
		for (int i = 0; i < 10000; ++i)
			sink = sink + i;
}

struct ScopedEnvironment {
	explicit ScopedEnvironment(std::vector<std::pair<const char*, const char*>> values) {
		for (auto& [name, value] : values) {
			names.push_back(name);
			if (value)
				setenv(name, value, 1);
			else
				unsetenv(name);
		}
	}
	~ScopedEnvironment() {
		for (const char* name : names)
			unsetenv(name);
	}
	std::vector<const char*> names;
};

NetworkAddress ipv6Address() {
	return NetworkAddress(IPAddress::parse("::1").get(), 4500);
}

std::atomic<int> replacedHandlerCalls{0};
void countingHandler(int) {
	++replacedHandlerCalls;
}

} // namespace

TEST_CASE("/flow/Profiler/replaceFirst") {
	struct Case {
		const char* text;
		const char* pattern;
		const char* replacement;
		const char* expected;
	};
	for (const Case& c : std::initializer_list<Case>{
	         {"a:b:c", ":", ".", "a.b:c"},
	         {"[::1]:4500", ":", ".", "[.:1]:4500"},
	         {"abc", "x", "y", "abc"},
	         {"%PID%-%PID%", "%PID%", "7", "7-%PID%"},
	         {"", ":", ".", ""},
	     })
		ASSERT_EQ(replaceFirst(c.text, c.pattern, c.replacement), std::string(c.expected));

	std::string pid = std::to_string(getpid());
	char tid[32];
	snprintf(tid, sizeof(tid), "%llx", (unsigned long long)syscall(SYS_gettid));
	ASSERT_EQ(profileFileName("p-%ADDRESS%-%PID%-%TID%-%ADDRESS%-%PID%-%TID%.bin"),
	          "p-0.0.0.0.0-" + pid + "-" + tid + "-%ADDRESS%-%PID%-%TID%.bin");

	// Only the first colon of an IPv6 address text is replaced.
	void* previous = g_network->getGlobal(GlobalLocalAddressFunction);
	g_network->setGlobal(GlobalLocalAddressFunction, reinterpret_cast<void*>(&ipv6Address));
	std::string name = profileFileName("%ADDRESS%.bin");
	g_network->setGlobal(GlobalLocalAddressFunction, previous);
	ASSERT_EQ(name, "[.:1]:4500.bin");
	co_return Void();
}

// Started the way the run loop starts it, from the environment only.
TEST_CASE("/flow/Profiler/profileFile") {
	ScratchDirectory scratch;
	std::string fileName = scratch / "profile.bin";
	{
		ScopedEnvironment env({{"FLOW_PROFILER_ENABLED", ""}, {"FLOW_PROFILER_OUTPUT", fileName.c_str()}});
		startProfilingIfRequested(g_network);
		ASSERT(access(fileName.c_str(), F_OK) != 0);
	}
	double start = platformTimer();
	{
		ScopedEnvironment env({{"FLOW_PROFILER_ENABLED", "1"},
		                       {"FLOW_PROFILER_OUTPUT", fileName.c_str()},
		                       {"FLOW_PROFILER_PERIOD", nullptr}});
		startProfilingIfRequested(g_network);
	}
	burnCpu(0.3);
	co_await delay(1.5);
	stopProfiling();
	double end = platformTimer();

	ParsedProfile profile(fileName);
	ASSERT_EQ(profile.periodNanoseconds, 2000000);
	// The executable comes first, unnamed, with its loadable segments.
	ASSERT(!profile.modules.empty());
	ASSERT_EQ(profile.modules[0].name, std::string());
	ASSERT(std::count(profile.modules[0].segmentTypes.begin(), profile.modules[0].segmentTypes.end(), PT_LOAD) >= 1);
	ASSERT(profile.headerLength % 8 == 0);
	// 0.3 s of CPU at 2 ms is ~150 samples; allow a loaded machine its share.
	ASSERT_GE(profile.samples.size(), 10);
	for (const auto& sample : profile.samples) {
		ASSERT_GE(sample.size(), 3);
		double time = std::bit_cast<double>(sample[0]);
		ASSERT(time >= start && time <= end);
	}
	co_return Void();
}

TEST_CASE("/flow/Profiler/setupFailures") {
	ScratchDirectory scratch;
	struct Case {
		int period;
		std::string file;
		const char* event;
	};
	for (const Case& c : std::vector<Case>{{1000, scratch / "missing/profile.bin", "FailedToOpenProfilingOutputFile"},
	                                       {1000000, scratch / "a.bin", "FailedToSetProfilingTimer"},
	                                       {2147484, scratch / "b.bin", "FailedToSetProfilingTimer"},
	                                       {-5, scratch / "c.bin", "FailedToSetProfilingTimer"}}) {
		TraceEventCapture capture;
		startProfiling(g_network, c.period, StringRef(c.file));
		auto events = capture.eventsOfType(c.event);
		ASSERT_EQ(events.size(), 1);
		ASSERT(TraceEventCapture::field(events[0], "UnixErrorCode") != "<missing>");
		stopProfiling();
	}
	co_return Void();
}

// The stall profiler raises SIGPROF with pthread_kill: that signal belongs to the handler the
// sampling profiler replaced, which gets it back when profiling stops.
TEST_CASE("/flow/Profiler/foreignSignalsChained") {
	ScratchDirectory scratch;
	struct sigaction counting = {}, previous;
	counting.sa_handler = countingHandler;
	sigemptyset(&counting.sa_mask);
	sigaction(SIGPROF, &counting, &previous);
	replacedHandlerCalls = 0;

	startProfiling(g_network, 500, StringRef(scratch / "profile.bin"));
	burnCpu(0.05);
	ASSERT_EQ(replacedHandlerCalls.load(), 0);
	pthread_kill(pthread_self(), SIGPROF);
	ASSERT_EQ(replacedHandlerCalls.load(), 1);
	stopProfiling();
	pthread_kill(pthread_self(), SIGPROF);
	ASSERT_EQ(replacedHandlerCalls.load(), 2);

	sigaction(SIGPROF, &previous, nullptr);
	co_return Void();
}

// A period that is not a number reads as 0, which leaves the timer disarmed: header only.
TEST_CASE("/flow/Profiler/unparsablePeriod") {
	ScratchDirectory scratch;
	std::string fileName = scratch / "profile.bin";
	{
		ScopedEnvironment env({{"FLOW_PROFILER_PERIOD", "abc"}, {"FLOW_PROFILER_OUTPUT", nullptr}});
		startProfiling(g_network, {}, StringRef(fileName));
	}
	burnCpu(0.05);
	stopProfiling();
	ParsedProfile profile(fileName);
	ASSERT_EQ(profile.periodNanoseconds, 0);
	ASSERT(profile.samples.empty());
	co_return Void();
}
