// 1 GiB over loopback TCP through the network's own connections (writes from packet-buffer
// chains, reads into a buffer, both ends on the network thread, each side going on until the
// kernel would block) against the same transfer with raw non-blocking send/recv and poll on one
// thread (goal: at least 0.8x the throughput, i.e. at most 1.25x the time).
#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "RatioReporter.h"
#include "flow/actor/Actor.h"
#include "flow/actor/Assert.h"
#include "flow/net/Net2.h"
#include "flow/net/Net2Packet.h"
#include "flow/net/Network.h"

namespace {

constexpr int64_t transferBytes = int64_t(1) << 30;
constexpr int chunkBytes = 64 * 1024;
constexpr int bufferBytes = 16384;

// Loopback listener, connected client and accepted server, all non-blocking.
struct RawPair {
	int client = -1;
	int server = -1;

	RawPair() {
		int listener = ::socket(AF_INET, SOCK_STREAM, 0);
		sockaddr_in address{};
		address.sin_family = AF_INET;
		address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		socklen_t length = sizeof(address);
		ASSERT(::bind(listener, reinterpret_cast<sockaddr*>(&address), length) == 0);
		ASSERT(::listen(listener, 1) == 0);
		ASSERT(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0);
		client = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
		::connect(client, reinterpret_cast<sockaddr*>(&address), length);
		server = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK);
		ASSERT(server >= 0);
		::close(listener);
		int one = 1;
		::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
		::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
	}
	~RawPair() {
		::close(client);
		::close(server);
	}
};

void BM_RawSendRecv(benchmark::State& state) {
	RawPair pair;
	std::vector<char> out(chunkBytes, 'x'), in(chunkBytes);
	for (auto _ : state) {
		int64_t sent = 0, received = 0;
		while (received < transferBytes) {
			// As our writer and reader do: each side goes on until the kernel would block.
			bool moved = false;
			for (ssize_t n = 1; n > 0 && sent < transferBytes; sent += std::max<ssize_t>(n, 0)) {
				n = ::send(pair.client, out.data(), size_t(std::min<int64_t>(chunkBytes, transferBytes - sent)),
				           MSG_NOSIGNAL);
				moved = moved || n > 0;
			}
			for (ssize_t n = 1; n > 0; received += std::max<ssize_t>(n, 0)) {
				n = ::recv(pair.server, in.data(), in.size(), 0);
				moved = moved || n > 0;
			}
			if (!moved) {
				pollfd fds[2] = {{pair.server, POLLIN, 0}, {pair.client, POLLOUT, 0}};
				::poll(fds, sent < transferBytes ? 2 : 1, -1);
			}
		}
	}
	state.SetBytesProcessed(state.iterations() * transferBytes);
}

// Writes 1 GiB from a chain of 4 buffers that is reset whenever it has all been sent.
Future<Void> writeAll(Reference<IConnection> connection) {
	std::vector<PacketBuffer*> chain;
	for (int i = 0; i < 4; ++i) {
		chain.push_back(PacketBuffer::create(bufferBytes));
		std::memset(chain.back()->data(), 'x', bufferBytes);
		chain.back()->bytes_written = bufferBytes;
		if (i) chain[i - 1]->next = chain[i];
	}
	int64_t sent = 0;
	size_t first = 0;
	while (sent < transferBytes) {
		int n = connection->write(chain[first], INT_MAX);
		if (n == 0) {
			Future<Void> writable = connection->onWritable();
			co_await writable;
			continue;
		}
		sent += n;
		for (; n > 0 && first < chain.size(); ++first) {
			int take = std::min(n, chain[first]->bytes_written - chain[first]->bytes_sent);
			chain[first]->bytes_sent += take;
			n -= take;
			if (chain[first]->bytes_sent < chain[first]->bytes_written) break;
		}
		if (first == chain.size()) {
			for (PacketBuffer* buffer : chain)
				buffer->bytes_sent = 0;
			first = 0;
		}
	}
	for (PacketBuffer* buffer : chain)
		buffer->delref();
	co_return Void();
}

Future<Void> readAll(Reference<IConnection> connection) {
	std::vector<uint8_t> in(chunkBytes);
	for (int64_t received = 0; received < transferBytes;) {
		int n = connection->read(in.data(), in.data() + in.size());
		if (n == 0) {
			Future<Void> readable = connection->onReadable();
			co_await readable;
		}
		received += n;
	}
	co_return Void();
}

Future<Void> transfer(N2::Net2* net, benchmark::State* state) {
	Reference<IListener> listener = net->listen(NetworkAddress(IPAddress(0x7f000001), 0));
	Future<Reference<IConnection>> accepted = listener->accept();
	Reference<IConnection> client = co_await net->connect(listener->getListenAddress());
	Reference<IConnection> server = co_await accepted;
	for (auto _ : *state) {
		Future<Void> writing = writeAll(client);
		Future<Void> reading = readAll(server);
		co_await writing;
		co_await reading;
	}
	state->SetBytesProcessed(state->iterations() * transferBytes);
	g_network->stop();
	co_return Void();
}

void BM_Net2Loopback(benchmark::State& state) {
	// A loop runs once; each run of this benchmark gets a network of its own (never freed).
	g_network = newNet2();
	Future<Void> done = transfer(static_cast<N2::Net2*>(g_network), &state);
	g_network->runLoop();
}

BENCHMARK(BM_RawSendRecv)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Net2Loopback)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
	return runBenchmarks(argc, argv,
	                     {
	                         {"1 GiB over loopback", "BM_Net2Loopback/real_time", "BM_RawSendRecv/real_time", 1.25},
	                     });
}
