// Process services of the platform layer: the clocks and UTC time text, thread sleep, the random
// seed, the address-space limit and page mappings for the allocator, the environment knob scan,
// processor affinity, and the orderly exits that every fatal condition goes through.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "flow/platform/Backtrace.h"
// The runtime knobs draw randomEncryptAuthTokenAlgo through this header.
#include "flow/util/EncryptUtils.h"
#include "flow/platform/PlatformError.h"

// Wall-clock seconds since the epoch.
double platformTimer();
// Monotonic seconds, offset once so that the first reading equals the wall clock.
double platformTimerMonotonic();
// Wall-clock nanoseconds since the epoch (computed in double precision).
uint64_t platformTimerNanoseconds();

// Sleeps the calling thread, resuming after signals; a refused interval returns at once.
void threadSleep(double seconds);
void yieldThread();

// "1970-01-01 00:00:01.500 +0000": UTC with milliseconds truncated.
std::string formatEpochUtc(double epochSeconds);
// Thread-safe local time; traces "GetLocalTimeError" and throws platform_error on failure.
void toLocalTime(const time_t* time, struct tm* out);

// Four bytes from /dev/urandom; traces "OpenURandom" and throws platform_error when unavailable.
uint32_t getRandomSeed();

// Caps the address space (soft limit); 0 changes nothing.
void setMemoryQuota(uint64_t limit);

// One anonymous read-write mapping; a failure reports on standard error and aborts.
void* mmapInternal(uint64_t size, int flags);
// As mmapInternal, optionally between two inaccessible guard pages (FAST_ALLOC_ALLOW_GUARD_PAGES).
void* mmapWithGuardPages(uint64_t size, int flags, bool includeGuardPages);
// A new private anonymous read-write mapping of at least size bytes on a page boundary. Never
// fails: a failed mapping reports and aborts.
void* allocateHugeOrPlainPages(size_t size, bool allowLargePages, bool includeGuardPages);

// The text after "QVN_KNOB_" of every environment entry that starts with it, in order.
std::vector<std::string> collectEnvironmentKnobs();
std::vector<std::string> collectEnvironmentKnobs(char* const* environment);

// Pins the calling thread to one processor; the outcome is not reported.
void setProcessorAffinity(int processor);

// Drops leading and trailing spaces, tabs and carriage returns.
std::string trimWhitespace(const std::string& text);

// Prints "ERROR: <message>", traces the event type at SevError with the message (outside
// simulation, once a network exists), flushes and ends the process with exitCode.
[[noreturn]] void criticalError(int exitCode, const char* type, const char* message);
// Flushes and closes the trace log, flushes the standard streams and ends the process without
// exit handlers; a failure code aborts instead under ABORT_ON_FAILURE.
[[noreturn]] void flushAndExit(int exitCode);
// criticalError(20, "OutOfMemory", "Out of memory").
[[noreturn]] void outOfMemory();
// Start-up check: ends the process with 1 when the monotonic clock cannot be read.
void checkMonotonicClock();
