// The client side of the loopback test: with its own transport (never bound) it runs every check
// against a server process it starts, kills, restarts and stops. Returns the number of failures.
#pragma once

int runLoopbackChecks();
