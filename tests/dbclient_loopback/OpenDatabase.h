// The end-to-end case of dbclient_loopback against a running test cluster.
#pragma once

#include <string>

// Sets up and runs the network itself; true when every check held.
bool openDatabaseCase(const std::string& clusterFile, const std::string& traceDirectory);
