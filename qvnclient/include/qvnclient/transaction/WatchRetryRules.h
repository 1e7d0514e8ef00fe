// How a storage-server watch treats its troubles: which errors it retries after which delay,
// which drop the key's cached location, and when a reply is too far behind the cluster's
// committed version to be trusted.
#pragma once

#include <cstdint>

#include "qvnclient/types/Version.h"

struct WatchRetry {
	// Watch again after the delay; otherwise fail with the error after it.
	bool retry = false;
	// The shard moved or its servers are unreachable: drop the key's cached location first.
	bool dropLocation = false;
	double delay = 0;
};

WatchRetry watchRetryRule(int errorCode);

// A reply at `replyVersion` while the cluster has committed `committedVersion`: so far behind that
// the watch is made again from the committed version.
inline bool watchReplyTooOld(Version replyVersion, Version committedVersion) {
	return committedVersion - replyVersion > 49'999'999;
}
