// storage_loopback: the two-process storage interface test. "client" (the default) runs the checks
// against server copies of this program that it starts itself; "server <port> [--untrusted]" is
// such a copy.
#include <cstdlib>
#include <cstring>

#include "StorageLoopbackChecks.h"
#include "StorageServerFake.h"

int main(int argc, char** argv) {
	bool untrusted = false;
	for (int i = 1; i < argc; ++i)
		untrusted = untrusted || std::strcmp(argv[i], "--untrusted") == 0;
	if (argc >= 2 && std::strcmp(argv[1], "server") == 0)
		return runStorageServerFake(uint16_t(argc >= 3 ? std::atoi(argv[2]) : 0), untrusted);
	return runStorageLoopbackChecks();
}
