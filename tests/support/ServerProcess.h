// A handle on an echo server process of the loopback test (this program's "server" mode): started
// from a given executable, its port read from its first line of output, and stopped, killed or
// restarted on that port by signal; a TLS server takes its identity from the TLS environment
// variables. Further arguments follow the port (and "--tls"). Header-only so that the echo benchmark starts servers alike.
#pragma once

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <spawn.h>
#include <string>
#include <vector>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

class ServerProcess {
public:
	explicit ServerProcess(std::string program = "/proc/self/exe", bool tls = false,
	                       std::vector<std::string> extraArguments = {})
	    : program(std::move(program)), tls(tls), extraArguments(std::move(extraArguments)) {}
	~ServerProcess() { kill(); }
	ServerProcess(const ServerProcess&) = delete;
	ServerProcess& operator=(const ServerProcess&) = delete;

	// Starts the server on `port` (0: any) and waits for its "PORT <n>" line; false on failure.
	bool start(uint16_t port = 0) {
		int out[2];
		if (pipe(out) != 0) return false;
		posix_spawn_file_actions_t actions;
		posix_spawn_file_actions_init(&actions);
		posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
		posix_spawn_file_actions_addclose(&actions, out[0]);
		std::string mode = "server", portText = std::to_string(port), tlsFlag = "--tls";
		std::vector<char*> argv = {program.data(), mode.data(), portText.data()};
		if (tls) argv.push_back(tlsFlag.data());
		for (std::string& argument : extraArguments)
			argv.push_back(argument.data());
		argv.push_back(nullptr);
		const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
		posix_spawn_file_actions_destroy(&actions);
		close(out[1]);
		if (spawned != 0) {
			pid = -1;
			close(out[0]);
			return false;
		}
		FILE* lines = fdopen(out[0], "r");
		unsigned printed = 0;
		const bool read = lines && std::fscanf(lines, "PORT %u", &printed) == 1;
		if (lines) std::fclose(lines);
		listenPort = uint16_t(printed);
		return read && printed != 0;
	}

	void signal(int signalNumber) const {
		if (pid > 0) ::kill(pid, signalNumber);
	}

	// SIGKILL and reap.
	void kill() {
		if (pid <= 0) return;
		::kill(pid, SIGKILL);
		waitpid(pid, nullptr, 0);
		pid = -1;
	}

	uint16_t port() const { return listenPort; }
	// Passed after the mode, port and TLS flag at the next start.
	void addArgument(std::string argument) { extraArguments.push_back(std::move(argument)); }

private:
	std::string program;
	bool tls;
	std::vector<std::string> extraArguments;
	pid_t pid = -1;
	uint16_t listenPort = 0;
};
