// The loopback test's server process: listens on 127.0.0.1 (port 0 picks one), prints
// "PORT <n>" on standard output and serves the echo and drop streams until it is killed. A TLS
// server listens on a TLS address with the identity the TLS environment variables name.
#pragma once

#include <cstdint>

int runEchoServer(uint16_t port, bool tls);
