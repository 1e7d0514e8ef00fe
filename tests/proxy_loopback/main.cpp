// proxy_loopback: the two-process test of the proxy interfaces and the client database
// information. "client" (the default) runs the checks against server copies of this program that
// it starts itself; "server <port> [--untrusted]" is such a copy.
#include <cstdlib>
#include <cstring>

#include "ProxyLoopback.h"

int main(int argc, char** argv) {
	if (argc >= 2 && std::strcmp(argv[1], "server") == 0) {
		bool untrusted = false;
		for (int i = 3; i < argc; ++i)
			untrusted = untrusted || std::strcmp(argv[i], "--untrusted") == 0;
		return runProxyServer(uint16_t(argc >= 3 ? std::atoi(argv[2]) : 0), untrusted);
	}
	return runProxyChecks();
}
