// Starting and stopping qvn_testcluster from a test.
#include "TestClusterProcess.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace testcluster {

namespace {

// One line from `fd`, waiting at most `patience` seconds in all.
bool readLine(int fd, std::string* line, double patience) {
	const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(patience);
	line->clear();
	while (true) {
		const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
		if (left.count() <= 0) return false;
		pollfd p{ fd, POLLIN, 0 };
		if (poll(&p, 1, int(left.count())) <= 0) continue;
		char c;
		if (read(fd, &c, 1) != 1) return false;
		if (c == '\n') return true;
		line->push_back(c);
	}
}

} // namespace

TestClusterProcess::TestClusterProcess(std::vector<std::string> flags, std::string program)
  : flags(std::move(flags)), program(program.empty() ? defaultProgram() : std::move(program)) {
	char pattern[] = "/tmp/qvn_testcluster.XXXXXX";
	if (mkdtemp(pattern)) directory = pattern;
	filePath = directory + "/test.cluster";
}

TestClusterProcess::~TestClusterProcess() {
	if (pid > 0) stop(SIGKILL);
	std::error_code ignored;
	if (!directory.empty()) std::filesystem::remove_all(directory, ignored);
}

std::string TestClusterProcess::defaultProgram() {
	std::error_code ec;
	const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
	return (self.parent_path() / "qvn_testcluster").string();
}

bool TestClusterProcess::start(double patience) {
	if (pid > 0 || directory.empty()) return false;
	int out[2];
	if (pipe(out) != 0) return false;
	posix_spawn_file_actions_t actions;
	posix_spawn_file_actions_init(&actions);
	posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
	posix_spawn_file_actions_addclose(&actions, out[0]);
	std::vector<std::string> args{ program, "--listen", "127.0.0.1:" + std::to_string(listenPort), "--cluster-file",
		                           filePath };
	args.insert(args.end(), flags.begin(), flags.end());
	std::vector<char*> argv;
	for (std::string& a : args) argv.push_back(a.data());
	argv.push_back(nullptr);
	const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
	posix_spawn_file_actions_destroy(&actions);
	close(out[1]);
	if (spawned != 0) {
		pid = -1;
		close(out[0]);
		return false;
	}
	std::string line;
	const bool ready = readLine(out[0], &line, patience) && line.rfind("READY ", 0) == 0;
	close(out[0]);
	if (!ready) {
		stop(SIGKILL);
		return false;
	}
	// READY <description:id@ip:port> control=<ip:port/token>
	const size_t space = line.find(' ', 6);
	connection = line.substr(6, space - 6);
	const size_t equals = line.find("control=");
	controlSpec = equals == std::string::npos ? "" : line.substr(equals + 8);
	listenPort = std::atoi(connection.substr(connection.rfind(':') + 1).c_str());
	return true;
}

int TestClusterProcess::stop(int signalNumber, double patience) {
	if (pid <= 0) return -1;
	::kill(pid, signalNumber);
	int status = 0;
	const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(patience);
	while (waitpid(pid, &status, WNOHANG) == 0) {
		if (std::chrono::steady_clock::now() > deadline) {
			::kill(pid, SIGKILL);
			waitpid(pid, &status, 0);
			pid = -1;
			return -1;
		}
		std::this_thread::sleep_for(std::chrono::milliseconds(5));
	}
	pid = -1;
	return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace testcluster
