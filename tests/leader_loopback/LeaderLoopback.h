// The two processes of the leader loopback test: a server that plays one coordinator and the
// cluster controller it nominates (whose streams the test reaches at well-known indices), and the
// client checks that find and use them.
#pragma once

#include <cstdint>

#include "qvnclient/interfaces/ClientLeaderRegInterface.h"

// Where the server serves the controller streams the test uses, after the coordinator's.
enum LeaderLoopbackEndpoints : uint32_t {
	WLTOKEN_TEST_STATUS = WLTOKEN_DESCRIPTOR_CHECK + 1,
	WLTOKEN_TEST_WORKERS,
	WLTOKEN_TEST_RECOVERY,
	WLTOKEN_TEST_COUNT,
};

// The cluster key the coordinator answers with a forward to the string with "loopback:1".
#define LEADER_LOOPBACK_MOVED_KEY "moved:1"_sr

// Serves on 127.0.0.1:`port` (0: any) and prints "PORT <n>"; never returns by itself.
int runLeaderServer(uint16_t port);
// Starts a server copy of this program and runs the checks; 0 when every check passed.
int runLeaderChecks();
