// The client side of the loopback test: with its own transport (never bound) it runs every check
// against a server process it starts, kills, restarts and stops, over TLS when asked. Returns 0
// when every check passed, 1 otherwise.
#pragma once

int runLoopbackChecks(bool tls);
