// The "ProgramStart" trace event of a run: the build, the command line and the limits the run
// starts with. The command line is traced without its secrets: credentials in URLs and the
// TLS key password never reach the trace.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "flow/util/Optional.h"

// The words joined by one space, each URL through redactedUrl and the value of "--tls-password"
// (joined by '=' or the next word) as "***".
std::string commandLineForTrace(const std::vector<std::string>& words);

// Logs "ProgramStart" (kept as the latest event of that name) with SourceVersion, Version,
// PackageName, ActualTime, CommandLine (up to 10000 bytes), MemoryLimit and Proxy.
void traceProgramStart(const std::vector<std::string>& words, uint64_t memoryLimit, const Optional<std::string>& proxy);
