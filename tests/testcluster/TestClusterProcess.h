// A qvn_testcluster process for a test: started with the given flags, its READY line read
// (connection string and control address), then stopped by signal or restarted on the same port.
// The executable is found next to the running test program unless given.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace testcluster {

class TestClusterProcess {
public:
	// `flags` are passed after --listen and --cluster-file (which the handle chooses).
	explicit TestClusterProcess(std::vector<std::string> flags = {}, std::string program = "");
	~TestClusterProcess();
	TestClusterProcess(const TestClusterProcess&) = delete;
	TestClusterProcess& operator=(const TestClusterProcess&) = delete;

	// Starts the process (on the last port after a first start) and waits up to `patience`
	// seconds for its READY line; false when it did not come.
	bool start(double patience = 5.0);
	// SIGTERM (or `signalNumber`), then waits for the exit; the exit status, or -1 when it was
	// ended by a signal or did not end within `patience` seconds (it is then killed).
	int stop(int signalNumber = 15, double patience = 5.0);
	bool running() const { return pid > 0; }

	const std::string& connectionString() const { return connection; }
	// "ip:port/token", for TestClusterControl and `qvn_testcluster ctl`.
	const std::string& control() const { return controlSpec; }
	const std::string& clusterFile() const { return filePath; }
	int port() const { return listenPort; }

	// The qvn_testcluster beside the running executable.
	static std::string defaultProgram();

private:
	std::vector<std::string> flags;
	std::string program;
	std::string directory;
	std::string filePath;
	std::string connection;
	std::string controlSpec;
	int listenPort = 0;
	pid_t pid = -1;
};

} // namespace testcluster
