// The sampling profiler: a CPU-time timer raises SIGPROF on the network thread, the handler
// appends the wall-clock time and the call stack to a preallocated buffer, and an actor writes
// the full buffers to a profile file after a header describing every loaded object.
#pragma once

#include <string>

#include "flow/net/NetworkAddress.h"
#include "flow/util/Optional.h"
#include "flow/memory/StringRef.h"

class INetwork;

// Starts the process's one profiler; a call while one exists has no effect. Absent arguments
// come from FLOW_PROFILER_PERIOD (microseconds, default 2000) and FLOW_PROFILER_OUTPUT (default
// "profile.bin"); "%ADDRESS%", "%PID%" and "%TID%" in the file name are filled in once each.
void startProfiling(INetwork* network, Optional<int> period = {}, Optional<StringRef> outputFile = {});
// What the run loop calls as it starts: startProfiling when FLOW_PROFILER_ENABLED is non-empty.
void startProfilingIfRequested(INetwork* network);
// Stops the timer, restores the SIGPROF handler it replaced and closes the file.
void stopProfiling();

// The primary local address for "%ADDRESS%": the function the transport keeps in g_network's
// GlobalLocalAddressFunction slot; without one the default address (0.0.0.0:0).
using LocalAddressFunction = NetworkAddress (*)();

// A copy of text with the first occurrence of pattern replaced.
std::string replaceFirst(const std::string& text, const std::string& pattern, const std::string& replacement);

// The file name that startProfiling derives from a template.
std::string profileFileName(const std::string& nameTemplate);
