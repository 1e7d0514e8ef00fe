// The server process of the storage loopback test: hosts one storage server interface whose
// streams answer from a fixed table of three keys. "untrusted" trusts no peer, so that every
// tenant-less request to a public stream is refused.
#pragma once

#include <cstdint>

int runStorageServerFake(uint16_t port, bool untrusted);
