// qvn_testcluster: an in-memory cluster on loopback for end-to-end tests of the client.
#include <cstdio>
#include <string>
#include <vector>

#include "TestClusterOptions.h"
#include "TestClusterProcess.h"

int main(int argc, char** argv) {
	std::vector<std::string> args(argv + 1, argv + argc);
	testcluster::TestClusterOptions options;
	if (auto problem = options.parse(args)) {
		std::fprintf(stderr, "qvn_testcluster: %s\n%s", problem->c_str(), testcluster::testClusterUsage());
		return 2;
	}
	return testcluster::runTestCluster(options);
}
