// leader_loopback: the two-process test of the coordinator and cluster-controller requests.
// "client" (the default) runs the checks against a server copy of this program that it starts
// itself; "server <port>" is such a copy.
#include <cstdlib>
#include <cstring>

#include "LeaderLoopback.h"

int main(int argc, char** argv) {
	if (argc >= 2 && std::strcmp(argv[1], "server") == 0)
		return runLeaderServer(uint16_t(argc >= 3 ? std::atoi(argv[2]) : 0));
	return runLeaderChecks();
}
