// rpc_loopback: the two-process transport test. "client" (the default) runs the checks against
// server copies of this program that it starts itself; "server <port>" is such a copy. With
// "--tls" (after the mode) both sides talk TLS with the test certificate chains.
#include <cstdlib>
#include <cstring>

#include "EchoServer.h"
#include "LoopbackChecks.h"

int main(int argc, char** argv) {
	bool tls = false;
	for (int i = 1; i < argc; ++i)
		tls = tls || std::strcmp(argv[i], "--tls") == 0;
	if (argc >= 2 && std::strcmp(argv[1], "server") == 0)
		return runEchoServer(uint16_t(argc >= 3 ? std::atoi(argv[2]) : 0), tls);
	return runLoopbackChecks(tls);
}
