// Datagrams over loopback through the network's UDP sockets: bind, sendTo, receiveFrom, the
// connected form, and the bind errors.
#include <string>

#include "flow/actor/Actor.h"
#include "flow/net/INetworkConnections.h"
#include "flow/actor/UnitTest.h"

namespace {

const IPAddress localhost(0x7f000001);

} // namespace

TEST_CASE("/flow/Net2/UDPSocket/sendToReceiveFrom") {
	Future<Reference<IUDPSocket>> makeReceiver = g_networkConnections->createUDPSocket(false);
	Reference<IUDPSocket> receiver = co_await makeReceiver;
	NetworkAddress unbound = receiver->localAddress();
	ASSERT(unbound.ip == IPAddress() && unbound.port == 0 && !unbound.isPublic());
	receiver->bind(NetworkAddress(localhost, 0));
	NetworkAddress bound = receiver->localAddress();
	ASSERT(bound.ip == localhost && bound.port != 0 && bound.isPublic());

	Future<Reference<IUDPSocket>> makeSender = g_networkConnections->createUDPSocket(false);
	Reference<IUDPSocket> sender = co_await makeSender;
	sender->bind(NetworkAddress(localhost, 0));

	std::string datagram = "datagram";
	uint8_t buffer[64] = {};
	// The sender's flags are the caller's; only IP and port are filled.
	NetworkAddress from(IPAddress(), 0, true, true);
	Future<int> received = receiver->receiveFrom(buffer, buffer + sizeof(buffer), &from);
	auto* text = reinterpret_cast<const uint8_t*>(datagram.data());
	Future<int> sent = sender->sendTo(text, text + datagram.size(), bound);
	ASSERT_EQ(co_await sent, int(datagram.size()));
	ASSERT_EQ(co_await received, int(datagram.size()));
	ASSERT_EQ(std::string(buffer, buffer + datagram.size()), datagram);
	ASSERT(from.ip == localhost && from.port == sender->localAddress().port && from.isTLS());

	// A longer datagram is cut to the range.
	Future<int> cut = receiver->receiveFrom(buffer, buffer + 4, nullptr);
	Future<int> sentAgain = sender->sendTo(text, text + datagram.size(), bound);
	co_await sentAgain;
	ASSERT_EQ(co_await cut, 4);
	co_return Void();
}

TEST_CASE("/flow/Net2/UDPSocket/connected") {
	Future<Reference<IUDPSocket>> makeReceiver = g_networkConnections->createUDPSocket(false);
	Reference<IUDPSocket> receiver = co_await makeReceiver;
	receiver->bind(NetworkAddress(localhost, 0));
	Future<Reference<IUDPSocket>> makeSender = g_networkConnections->createUDPSocket(receiver->localAddress());
	Reference<IUDPSocket> sender = co_await makeSender;
	uint8_t out[3] = {1, 2, 3}, in[8] = {};
	Future<int> received = receiver->receive(in, in + sizeof(in));
	Future<int> sent = sender->send(out, out + sizeof(out));
	ASSERT_EQ(co_await sent, 3);
	ASSERT_EQ(co_await received, 3);
	ASSERT(in[0] == 1 && in[2] == 3);
	co_return Void();
}

TEST_CASE("/flow/Net2/UDPSocket/bindErrors") {
	Future<Reference<IUDPSocket>> makeFirst = g_networkConnections->createUDPSocket(false);
	Reference<IUDPSocket> first = co_await makeFirst;
	first->bind(NetworkAddress(localhost, 0));
	// (address, error)
	const std::vector<std::pair<NetworkAddress, int>> cases = {
	    {first->localAddress(), error_code_address_in_use},
	    {NetworkAddress(IPAddress(0x0a0b0c0d), 0), error_code_invalid_local_address},
	};
	for (const auto& [address, code] : cases) {
		Future<Reference<IUDPSocket>> makeSecond = g_networkConnections->createUDPSocket(false);
		Reference<IUDPSocket> second = co_await makeSecond;
		try {
			second->bind(address);
			ASSERT(false);
		} catch (...) {
			Error e = currentError();
			ASSERT_EQ(e.code(), code);
		}
		ASSERT(!second->localAddress().isPublic());
	}
	co_return Void();
}

TEST_CASE("/flow/Net2/UDPSocket/closeFailsReceive") {
	Future<Reference<IUDPSocket>> make = g_networkConnections->createUDPSocket(false);
	Reference<IUDPSocket> socket = co_await make;
	socket->bind(NetworkAddress(localhost, 0));
	uint8_t buffer[8];
	Future<int> received = socket->receive(buffer, buffer + sizeof(buffer));
	socket->close();
	try {
		co_await received;
		ASSERT(false);
	} catch (...) {
		Error e = currentError();
		ASSERT_EQ(e.code(), error_code_connection_failed);
	}
	co_return Void();
}
