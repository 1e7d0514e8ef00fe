// Runs one test cluster in this process until SIGTERM or SIGINT: binds the listening address,
// brings the cluster up, writes the cluster file and prints the READY line.
#pragma once

#include "TestClusterOptions.h"

namespace testcluster {

// The process's exit status: 0 after a signal, 1 when the cluster could not start.
int runTestCluster(const TestClusterOptions& options);

} // namespace testcluster
