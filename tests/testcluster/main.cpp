// qvn_testcluster: an in-memory cluster on loopback for end-to-end tests of the client; with
// "ctl", the tool that sends it a test control; with "load", a load client.
#include <cstdio>
#include <string>
#include <vector>

#include "TestClusterControl.h"
#include "TestClusterLoad.h"
#include "TestClusterOptions.h"
#include "TestClusterServe.h"

int main(int argc, char** argv) {
	std::vector<std::string> args(argv + 1, argv + argc);
	if (!args.empty() && args[0] == "ctl") return testcluster::runControlTool({ args.begin() + 1, args.end() });
	if (!args.empty() && args[0] == "load") return testcluster::runLoadTool({ args.begin() + 1, args.end() });
	testcluster::TestClusterOptions options;
	if (auto problem = options.parse(args)) {
		std::fprintf(stderr, "qvn_testcluster: %s\n%s", problem->c_str(), testcluster::testClusterUsage());
		return 2;
	}
	return testcluster::runTestCluster(options);
}
