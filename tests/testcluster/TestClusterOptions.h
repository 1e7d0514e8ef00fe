// The command line of qvn_testcluster: what cluster to serve and where.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testcluster {

struct TestClusterOptions {
	std::string listen;       // ip:port; port 0 picks a free one
	std::string clusterFile;  // written once the cluster serves
	std::string clusterKey = "testcluster:0000000000000001"; // description:id
	int storageServers = 2;
	int replication = 1;
	int grvProxies = 1;
	int commitProxies = 1;
	std::vector<std::string> shardBoundaries; // inner boundaries, ascending
	int64_t startVersion = 1;
	std::optional<int64_t> versionsPerSecond;
	uint64_t seed = 1;
	std::map<std::string, std::string> knobs; // --knob-NAME V
	std::string logDir;                        // empty: no trace files

	// Parses the arguments after the program name; returns a problem text, or nothing.
	std::optional<std::string> parse(const std::vector<std::string>& args);
};

// A key written printably, "\xNN" for any byte; false when an escape is malformed.
bool parseKeyText(const std::string& text, std::string* out);

// What `qvn_testcluster` prints after a problem with its arguments.
const char* testClusterUsage();

} // namespace testcluster
