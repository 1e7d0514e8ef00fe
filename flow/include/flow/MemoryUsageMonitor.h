// The process's memory figures from /proc/self/statm, and the memory usage monitor that ends the
// process with "Out of memory" (status 20) once its resident memory passes a limit.
#pragma once

#include <cstdint>

#include "flow/Future.h"
#include "flow/Void.h"

// Virtual size in bytes; traces "GetMemoryUsage" and throws platform_error when unreadable.
uint64_t getMemoryUsage();
// Resident size in bytes; traces "GetResidentMemoryUsage" and throws platform_error when unreadable.
uint64_t getResidentMemoryUsage();

// Checks every MEMORY_USAGE_CHECK_INTERVAL (the first one interval after the start); limit 0 is
// ready at once and checks nothing. Fails with a reader's error; dropping it stops the checks.
Future<Void> startMemoryUsageMonitor(uint64_t limit);
