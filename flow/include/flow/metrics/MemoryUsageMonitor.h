// The memory usage monitor: ends the process with "Out of memory" (status 20) once its resident
// memory passes a limit.
#pragma once

#include <cstdint>

#include "flow/actor/Future.h"
#include "flow/platform/SystemStats.h"
#include "flow/util/Void.h"

// One check: outOfMemory() when the resident memory is above the limit.
void checkMemoryUsage(uint64_t limit);
// Checks every MEMORY_USAGE_CHECK_INTERVAL (the first one interval after the start); limit 0 is
// ready at once and checks nothing. Fails with a reader's error; dropping it stops the checks.
Future<Void> startMemoryUsageMonitor(uint64_t limit);
