// The storage read messages' out-of-line helpers.
#include "qvnclient/interfaces/StorageReadMessages.h"

#include "flow/actor/Assert.h"
#include "flow/net/Network.h"

double storageRequestTime() {
	if (!g_network || g_network->getGlobal(GlobalIsClient)) return 0;
	return g_network->timer();
}

void checkRangeReadLimits(int32_t limit, int32_t limitBytes, bool reverse) {
	// Written as a sender's own check, whatever the assertion switches say.
	UNSTOPPABLE_ASSERT(limitBytes > 0 && limit != 0 && (limit < 0) == reverse);
}
