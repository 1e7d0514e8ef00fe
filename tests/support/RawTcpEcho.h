// The raw TCP echo that the transport benchmarks measure themselves against: a forked process
// echoing length-prefixed messages on one loopback connection, and a client that keeps at most a
// given number of messages in flight, writing from the calling thread while a second thread
// reads the echoes. Header-only, for the benchmark programs.
#pragma once

#include <arpa/inet.h>
#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

class RawTcpEcho {
public:
	RawTcpEcho() {
		uint16_t port = 0;
		server = startServer(&port);
		conn = socket(AF_INET, SOCK_STREAM, 0);
		sockaddr_in address{};
		address.sin_family = AF_INET;
		address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		address.sin_port = htons(port);
		connect(conn, reinterpret_cast<sockaddr*>(&address), sizeof(address));
		const int one = 1;
		setsockopt(conn, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
	}
	~RawTcpEcho() {
		close(conn);
		kill(server, SIGKILL);
		waitpid(server, nullptr, 0);
	}
	RawTcpEcho(const RawTcpEcho&) = delete;
	RawTcpEcho& operator=(const RawTcpEcho&) = delete;

	// Echoes `count` messages of `size` bytes with at most `inflight` outstanding.
	void run(int size, int inflight, int count) {
		std::vector<char> message(size + sizeof(uint32_t), 'x'), reply(message.size());
		const uint32_t length = uint32_t(size);
		std::memcpy(message.data(), &length, sizeof(length));
		std::atomic<int> received = 0;
		std::thread reader([&] {
			for (int i = 0; i < count; ++i) {
				readFully(conn, reply.data(), reply.size());
				received.fetch_add(1, std::memory_order_release);
			}
		});
		for (int sent = 0; sent < count; ++sent) {
			while (sent - received.load(std::memory_order_acquire) >= inflight)
				std::this_thread::yield();
			writeFully(conn, message.data(), message.size());
		}
		reader.join();
	}

private:
	static bool readFully(int fd, char* out, size_t n) {
		while (n) {
			const ssize_t got = read(fd, out, n);
			if (got <= 0) return false;
			out += got;
			n -= size_t(got);
		}
		return true;
	}

	static bool writeFully(int fd, const char* in, size_t n) {
		while (n) {
			const ssize_t put = write(fd, in, n);
			if (put <= 0) return false;
			in += put;
			n -= size_t(put);
		}
		return true;
	}

	static pid_t startServer(uint16_t* port) {
		const int listener = socket(AF_INET, SOCK_STREAM, 0);
		sockaddr_in address{};
		address.sin_family = AF_INET;
		address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		socklen_t length = sizeof(address);
		bind(listener, reinterpret_cast<sockaddr*>(&address), length);
		listen(listener, 1);
		getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
		*port = ntohs(address.sin_port);
		const pid_t pid = fork();
		if (pid == 0) {
			const int accepted = accept(listener, nullptr, nullptr);
			const int one = 1;
			setsockopt(accepted, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
			std::vector<char> buffer;
			uint32_t size;
			while (readFully(accepted, reinterpret_cast<char*>(&size), sizeof(size))) {
				buffer.resize(size + sizeof(size));
				std::memcpy(buffer.data(), &size, sizeof(size));
				if (!readFully(accepted, buffer.data() + sizeof(size), size) ||
				    !writeFully(accepted, buffer.data(), buffer.size()))
					break;
			}
			_exit(0);
		}
		close(listener);
		return pid;
	}

	pid_t server = -1;
	int conn = -1;
};
