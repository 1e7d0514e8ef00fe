// Plain TCP over loopback through the network's own connections and listeners: the bytes of a
// buffer chain arrive in order, one write gathers at most 64 buffers, the peer's close is seen as a
// failed read, and connect and listen failures map to their errors.
#include <string>
#include <vector>

#include "flow/actor/Actor.h"
#include "flow/net/Network.h"
#include "flow/net/INetworkConnections.h"
#include "flow/net/Net2Packet.h"
#include "flow/trace/TraceEventCapture.h"
#include "flow/actor/UnitTest.h"

namespace {

// Failure events of one type are written at most once a second; a test that looks for one waits
// until an earlier test's window has passed.
constexpr double suppressionWindow = 1.0;

// A chain of `count` buffers of `size` bytes each, byte i of the chain holding i % 251.
std::vector<PacketBuffer*> makeChain(int count, int size) {
	std::vector<PacketBuffer*> chain;
	int value = 0;
	for (int i = 0; i < count; ++i) {
		PacketBuffer* buffer = PacketBuffer::create();
		for (int j = 0; j < size; ++j)
			buffer->data()[j] = uint8_t(value++ % 251);
		buffer->bytes_written = size;
		if (!chain.empty()) chain.back()->next = buffer;
		chain.push_back(buffer);
	}
	return chain;
}

void release(const std::vector<PacketBuffer*>& chain) {
	for (PacketBuffer* buffer : chain)
		buffer->delref();
}

// Reads exactly `n` bytes, waiting whenever none is available.
Future<std::vector<uint8_t>> readExactly(Reference<IConnection> connection, int n) {
	std::vector<uint8_t> bytes(n);
	int got = 0;
	while (got < n) {
		int read = connection->read(bytes.data() + got, bytes.data() + n);
		if (read == 0) {
			Future<Void> readable = connection->onReadable();
			co_await readable;
		}
		got += read;
	}
	co_return bytes;
}

struct Pair {
	Reference<IListener> listener;
	Reference<IConnection> client;
	Reference<IConnection> server;
};

Future<Pair> connectPair(IPAddress ip) {
	Pair pair;
	pair.listener = g_networkConnections->listen(NetworkAddress(ip, 0));
	Future<Reference<IConnection>> accepted = pair.listener->accept();
	Future<Reference<IConnection>> connected = g_networkConnections->connect(pair.listener->getListenAddress());
	pair.client = co_await connected;
	pair.server = co_await accepted;
	co_return pair;
}

// The chain's first 64 buffers go in one write, the rest in the next; the server reads them in
// order, then sees the client's close as connection_failed after "N2_ReadError".
Future<Void> checkLoopback(IPAddress ip) {
	Future<Pair> connecting = connectPair(ip);
	Pair pair = co_await connecting;
	ASSERT(pair.listener->getListenAddress().port != 0);
	ASSERT(pair.listener->getListenAddress().isPublic());
	NetworkAddress peer = pair.server->getPeerAddress();
	ASSERT(peer.ip == ip && !peer.isPublic() && !peer.isTLS());
	ASSERT(pair.client->peerIsTrusted());
	ASSERT(pair.client->connectHandshake().isReady() && pair.server->acceptHandshake().isReady());

	constexpr int buffers = 70, size = 10;
	std::vector<PacketBuffer*> chain = makeChain(buffers, size);
	ASSERT_EQ(pair.client->write(chain[0], 1 << 20), 64 * size);
	for (int i = 0; i < 64; ++i)
		chain[i]->bytes_sent = size;
	// A fully sent first buffer still counts as a piece; the rest follows.
	ASSERT_EQ(pair.client->write(chain[63], 1 << 20), (buffers - 64) * size);
	release(chain);

	Future<std::vector<uint8_t>> received = readExactly(pair.server, buffers * size);
	std::vector<uint8_t> bytes = co_await received;
	for (int i = 0; i < buffers * size; ++i)
		ASSERT_EQ(int(bytes[i]), i % 251);

	Future<Void> quiet = delay(suppressionWindow);
	co_await quiet;
	TraceEventCapture capture;
	pair.client->close();
	Future<Void> readable = pair.server->onReadable();
	co_await readable;
	uint8_t byte;
	try {
		pair.server->read(&byte, &byte + 1);
		ASSERT(false);
	} catch (...) {
		Error e = currentError();
		ASSERT_EQ(e.code(), error_code_connection_failed);
	}
	ASSERT_EQ(capture.eventsOfType("N2_ReadError").size(), size_t(1));
	co_return Void();
}

} // namespace

TEST_CASE("/flow/Net2/Connection/loopbackIPv4") {
	Future<Void> done = checkLoopback(IPAddress(0x7f000001));
	co_await done;
	co_return Void();
}

TEST_CASE("/flow/Net2/Connection/loopbackIPv6") {
	IPAddress loopback = IPAddress::parse("::1").get();
	try {
		g_networkConnections->listen(NetworkAddress(loopback, 0));
	} catch (...) {
		TEST_SKIP("no ::1 on this host");
	}
	Future<Void> done = checkLoopback(loopback);
	co_await done;
	co_return Void();
}

TEST_CASE("/flow/Net2/Connection/writeLimit") {
	Future<Pair> connecting = connectPair(IPAddress(0x7f000001));
	Pair pair = co_await connecting;
	// The limit counts each buffer's whole unsent length: 100 + 50 bytes, then the walk stops.
	std::vector<PacketBuffer*> chain = makeChain(3, 100);
	ASSERT_EQ(pair.client->write(chain[0], 150), 150);
	release(chain);
	Future<std::vector<uint8_t>> received = readExactly(pair.server, 150);
	co_await received;
	uint8_t byte;
	ASSERT_EQ(pair.server->read(&byte, &byte + 1), 0);
	co_return Void();
}

TEST_CASE("/flow/Net2/Connection/refused") {
	// A port that was just listening and is now closed refuses.
	NetworkAddress closed = g_networkConnections->listen(NetworkAddress(IPAddress(0x7f000001), 0))->getListenAddress();
	Future<Void> quiet = delay(suppressionWindow);
	co_await quiet;
	TraceEventCapture capture;
	Future<Reference<IConnection>> connected = g_networkConnections->connect(closed);
	try {
		co_await connected;
		ASSERT(false);
	} catch (...) {
		Error e = currentError();
		ASSERT_EQ(e.code(), error_code_connection_failed);
	}
	std::vector<TraceFieldList> events = capture.eventsOfType("N2_ConnectError");
	ASSERT_EQ(events.size(), size_t(1));
	ASSERT_EQ(TraceEventCapture::field(events[0], "ErrorCode"), std::to_string(ECONNREFUSED));
	ASSERT_EQ(TraceEventCapture::field(events[0], "PeerAddr"), "<missing>");
	co_return Void();
}

TEST_CASE("/flow/Net2/Listener/addressInUse") {
	Reference<IListener> first = g_networkConnections->listen(NetworkAddress(IPAddress(0x7f000001), 0));
	TraceEventCapture capture;
	try {
		g_networkConnections->listen(first->getListenAddress());
		ASSERT(false);
	} catch (...) {
		Error e = currentError();
		ASSERT_EQ(e.code(), error_code_address_in_use);
	}
	ASSERT_EQ(capture.eventsOfType("Net2ListenError").size(), size_t(1));
	// The first listener keeps working.
	Future<Reference<IConnection>> accepted = first->accept();
	Future<Reference<IConnection>> connected = g_networkConnections->connect(first->getListenAddress());
	co_await connected;
	co_await accepted;
	co_return Void();
}

TEST_CASE("/flow/Net2/Listener/closedWithAcceptPending") {
	Reference<IListener> listener = g_networkConnections->listen(NetworkAddress(IPAddress(0x7f000001), 0));
	Future<Reference<IConnection>> accepted = listener->accept();
	// A dropped accept leaves its operation pending; its connection must outlive it.
	listener->accept();
	listener.clear();
	try {
		co_await accepted;
		ASSERT(false);
	} catch (...) {
		Error e = currentError();
		ASSERT_EQ(e.code(), error_code_connection_failed);
	}
	co_return Void();
}
