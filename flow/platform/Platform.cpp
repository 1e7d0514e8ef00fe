// Clocks, time text, the random seed, memory limits and mappings, and the orderly exits, on Linux.
#include "flow/platform/Platform.h"

#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>

#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include "flow/actor/Error.h"
#include "flow/knobs/FlowKnobs.h"
#include "flow/net/Network.h"
#include "flow/trace/Trace.h"
#include "flow/trace/TraceSetup.h"

extern char** environ;

namespace {

double secondsOf(const timespec& ts) {
	return ts.tv_sec + ts.tv_nsec * 1e-9;
}

timespec readClock(clockid_t clock) {
	timespec ts;
	clock_gettime(clock, &ts);
	return ts;
}

[[noreturn]] void abortWithMessage(const char* message) {
	fputs(message, stderr);
	fflush(stderr);
	std::abort();
}

void protectGuardPage(void* page, size_t pageSize) {
	if (mprotect(page, pageSize, PROT_NONE) != 0) {
		char message[256];
		snprintf(message, sizeof(message), "Error calling mprotect(%p, %zu, %d): %s\n", page, pageSize, PROT_NONE,
		         strerror(errno));
		abortWithMessage(message);
	}
}

} // namespace

double platformTimer() {
	return secondsOf(readClock(CLOCK_REALTIME));
}

double platformTimerMonotonic() {
	// Computed once; a function-local static keeps the later reads lock-free.
	static const double offset = [] {
		double wall = secondsOf(readClock(CLOCK_REALTIME));
		return wall - secondsOf(readClock(CLOCK_MONOTONIC));
	}();
	return secondsOf(readClock(CLOCK_MONOTONIC)) + offset;
}

uint64_t platformTimerNanoseconds() {
	timespec ts = readClock(CLOCK_REALTIME);
	return uint64_t(double(ts.tv_sec) * 1e9 + double(ts.tv_nsec));
}

void threadSleep(double seconds) {
	timespec request;
	request.tv_sec = time_t(seconds);
	request.tv_nsec = long((seconds - double(request.tv_sec)) * 1e9);
	timespec remaining;
	while (nanosleep(&request, &remaining) == -1 && errno == EINTR)
		request = remaining;
}

void yieldThread() {
	sched_yield();
}

std::string formatEpochUtc(double epochSeconds) {
	time_t whole = time_t(epochSeconds);
	struct tm utc;
	gmtime_r(&whole, &utc);
	char text[50];
	size_t length = strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &utc);
	char milliseconds[32];
	double fraction = epochSeconds - std::trunc(epochSeconds);
	snprintf(milliseconds, sizeof(milliseconds), ".%03d +0000", int(fraction * 1000));
	return std::string(text, length) + milliseconds;
}

void toLocalTime(const time_t* time, struct tm* out) {
	if (!localtime_r(time, out)) {
		TraceEvent(SevError, "GetLocalTimeError").detailUnixError();
		throw platform_error();
	}
}

uint32_t getRandomSeed() {
	INJECT_PLATFORM_FAULT(platform_error(), "getRandomSeed");
	uint32_t seed = 0;
	int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
	ssize_t got = fd >= 0 ? read(fd, &seed, sizeof(seed)) : -1;
	int savedErrno = errno;
	if (fd >= 0) close(fd);
	if (got != ssize_t(sizeof(seed))) {
		errno = savedErrno;
		TraceEvent(SevError, "OpenURandom").detailUnixError();
		throw platform_error();
	}
	return seed;
}

void setMemoryQuota(uint64_t limit) {
	if (limit == 0) return;
	INJECT_PLATFORM_FAULT(platform_error(), "setMemoryQuota");
	rlimit current;
	if (getrlimit(RLIMIT_AS, &current) != 0) {
		TraceEvent(SevError, "GetMemoryLimit").detailUnixError();
		throw platform_error();
	}
	if (current.rlim_max < limit) {
		TraceEvent(SevError, "MemoryLimitTooHigh")
		    .detail("Limit", limit)
		    .detail("ResidentMaxLimit", uint64_t(current.rlim_max));
		throw platform_error();
	}
	rlimit wanted{rlim_t(limit), current.rlim_max};
	if (setrlimit(RLIMIT_AS, &wanted) != 0) {
		TraceEvent(SevError, "SetMemoryLimit").detail("Limit", limit).detailUnixError();
		throw platform_error();
	}
}

void* mmapInternal(uint64_t size, int flags) {
	void* address = mmap(nullptr, size, PROT_READ | PROT_WRITE, flags, -1, 0);
	if (address == MAP_FAILED) {
		char message[256];
		snprintf(message, sizeof(message), "Error calling mmap(%p, %zu, %d, %d, %d, %jd): %s\n", nullptr, size_t(size),
		         PROT_READ | PROT_WRITE, flags, -1, intmax_t(0), strerror(errno));
		abortWithMessage(message);
	}
	return address;
}

void* mmapWithGuardPages(uint64_t size, int flags, bool includeGuardPages) {
	if (!includeGuardPages || !FLOW_KNOBS->FAST_ALLOC_ALLOW_GUARD_PAGES) return mmapInternal(size, flags);
	static const size_t pageSize = size_t(sysconf(_SC_PAGESIZE));
	size_t rounded = (size + pageSize - 1) / pageSize * pageSize;
	char* mapping = static_cast<char*>(mmapInternal(rounded + 2 * pageSize, flags));
	protectGuardPage(mapping, pageSize);
	protectGuardPage(mapping + pageSize + rounded, pageSize);
	return mapping + pageSize;
}

void* allocateHugeOrPlainPages(size_t size, bool allowLargePages, bool includeGuardPages) {
	int flags = MAP_PRIVATE | MAP_ANONYMOUS | (allowLargePages ? MAP_HUGETLB : 0);
	return mmapWithGuardPages(size, flags, includeGuardPages);
}

std::vector<std::string> collectEnvironmentKnobs(char* const* environment) {
	static constexpr std::string_view prefix = "QVN_KNOB_";
	std::vector<std::string> knobs;
	for (char* const* entry = environment; entry && *entry; ++entry) {
		std::string_view text(*entry);
		if (text.starts_with(prefix)) knobs.emplace_back(text.substr(prefix.size()));
	}
	return knobs;
}

std::vector<std::string> collectEnvironmentKnobs() {
	return collectEnvironmentKnobs(environ);
}

void setProcessorAffinity(int processor) {
	cpu_set_t set;
	CPU_ZERO(&set);
	if (processor >= 0 && processor < CPU_SETSIZE) CPU_SET(processor, &set);
	sched_setaffinity(0, sizeof(set), &set);
}

std::string trimWhitespace(const std::string& text) {
	static constexpr const char* blanks = " \t\r";
	size_t first = text.find_first_not_of(blanks);
	if (first == std::string::npos) return std::string();
	return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

void flushAndExit(int exitCode) {
	flushTraceLog();
	fflush(stdout);
	std::cout.flush();
	stopTraceLogging();
	std::cerr.flush();
	fflush(nullptr);
	if (exitCode != 0 && FLOW_KNOBS->ABORT_ON_FAILURE) abort();
	_exit(exitCode);
}

void criticalError(int exitCode, const char* type, const char* message) {
	fprintf(stderr, "ERROR: %s\n", message);
	if (g_network && !g_network->isSimulated()) TraceEvent(SevError, type).detail("Message", message).log();
	flushAndExit(exitCode);
}

void outOfMemory() {
	criticalError(20, "OutOfMemory", "Out of memory");
}

void checkMonotonicClock() {
	timespec ts;
	if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0)
		criticalError(1, "MonotonicTimeUnavailable",
		              "clock_gettime(CLOCK_MONOTONIC, ...) returned an error. Check your kernel and glibc versions.");
}
