// The process's current protocol version, fixed at its first use.
#include "flow/util/ProtocolVersion.h"

#include <atomic>

#include "flow/actor/Assert.h"

namespace {

std::atomic<bool> futureVersionEnabled = false;

ProtocolVersion chosenProtocolVersion() {
	return futureVersionEnabled.load() ? futureProtocolVersionValue : currentProtocolVersionValue;
}

} // namespace

void enableFutureProtocolVersion() {
	futureVersionEnabled = true;
}

ProtocolVersion currentProtocolVersion() {
	// The names appear in the assertion report.
	static const ProtocolVersion firstReturnedProtocolVersion = chosenProtocolVersion();
	ProtocolVersion g_currentProtocolVersion = chosenProtocolVersion();
	ASSERT(firstReturnedProtocolVersion == g_currentProtocolVersion);
	return g_currentProtocolVersion;
}
