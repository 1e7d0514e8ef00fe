// The client side of the storage loopback test: reads the interface a server process hosts, then
// reads values, keys, ranges, mapped entries, metrics and a watch on its derived streams; against
// a server that trusts no peer, a tenant-less point read is refused. Returns 0 when every check
// passed, 1 otherwise.
#pragma once

int runStorageLoopbackChecks();
