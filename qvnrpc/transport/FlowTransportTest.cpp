// The transport against a fake peer on a raw loopback socket: the client's connect packet and
// first frame byte for byte, then the peer's answers (compatible, incompatible, too old, from
// the wrong port, with a bad checksum) and what the client makes of each. Also local delivery
// and the sends that queue nothing.
#include "qvnrpc/transport/FlowTransport.h"

#include <cstring>
#include <functional>
#include <string>

#include "flow/actor/Actor.h"
#include "flow/net/INetworkConnections.h"
#include "flow/trace/TraceEventCapture.h"
#include "flow/actor/UnitTest.h"
#include "qvnrpc/transport/ConnectPacket.h"
#include "qvnrpc/transport/PacketFrame.h"
#include "qvnrpc/transport/TransportData.h"
#include "support/TestTransport.h"
#include "support/FrameBytes.h"
#include "support/WaitUntil.h"

namespace {

// Keeps the last UID message it was given and who sent it.
class UIDReceiver final : public FlowReceiver {
public:
	void receive(ObjectReader& reader) override {
		reader.deserialize(last);
		from = FlowTransport::currentDeliveryPeerAddress();
		++count;
	}
	bool isPublic() const override { return true; }

	UID last;
	NetworkAddress from;
	int count = 0;
};

Future<std::string> readExactly(Reference<IConnection> conn, int n) {
	std::string bytes(size_t(n), '\0');
	int got = 0;
	while (got < n) {
		auto* at = reinterpret_cast<uint8_t*>(bytes.data());
		const int read = conn->read(at + got, at + n);
		if (read == 0) co_await conn->onReadable();
		got += read;
	}
	co_return bytes;
}

Future<Void> writeAll(Reference<IConnection> conn, std::string bytes) {
	PacketBuffer* buffer = PacketBuffer::create(int(bytes.size()));
	std::memcpy(buffer->data(), bytes.data(), bytes.size());
	buffer->bytes_written = int(bytes.size());
	while (buffer->bytes_sent < buffer->bytes_written) {
		const int sent = conn->write(buffer, buffer->bytes_written - buffer->bytes_sent);
		buffer->bytes_sent += sent;
		if (sent == 0) co_await conn->onWritable();
	}
	buffer->delref();
	co_return Void();
}

std::string connectPacketFrom(const NetworkAddress& address, ProtocolVersion version) {
	const auto bytes = ConnectPacket::make({address, {}}, address, 2, version).toBytes();
	return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

enum class Answer { Compatible, Incompatible, OldVersion, WrongPort, BadChecksum };

// One fake peer: the client dials it to send a message, the peer checks what arrives and answers.
Future<Void> fakePeerCase(Answer answer) {
	FlowTransport& transport = FlowTransport::transport();
	TransportData& state = transport.state();
	Reference<IListener> listener = g_networkConnections->listen(NetworkAddress(IPAddress(0x7F000001), 0));
	const NetworkAddress address = listener->getListenAddress();
	Future<Reference<IConnection>> accepted = listener->accept();

	const UID firstToken(0x11, 0x22);
	const UID firstMessage(0x33, 0x44);
	Reference<Peer> peer =
	    transport.sendUnreliable(SerializeSource<UID>(firstMessage), Endpoint({address, {}}, firstToken), true);
	Reference<IConnection> conn = co_await accepted;

	// The client's 44 bytes: its version, the address it can be dialled back on (none for a
	// process that never binds) and its transport id.
	const std::string packet = co_await readExactly(conn, ConnectPacket::wireSize);
	const auto expected =
	    ConnectPacket::make(transport.getLocalAddresses(), address, state.transportId, currentProtocolVersion())
	        .toBytes();
	ASSERT(packet == std::string(reinterpret_cast<const char*>(expected.data()), expected.size()));
	const std::string first = frameBytes(firstToken, firstMessage);
	ASSERT(co_await readExactly(conn, int(first.size())) == first);

	const int64_t closedWithError = state.counters.countConnClosedWithError->getValue();
	TraceEventCapture capture;
	switch (answer) {
	case Answer::Compatible: {
		co_await writeAll(conn, connectPacketFrom(address, currentProtocolVersion()));
		co_await waitUntil([&] { return peer->knownProtocolVersion->get().present(); });
		ASSERT(peer->compatible);
		// A message from the peer reaches its receiver, which learns who sent it.
		UIDReceiver receiver;
		const UID token = receiver.getEndpoint(TaskPriority::ReadSocket).token;
		co_await writeAll(conn, frameBytes(token, UID(5, 6)));
		co_await waitUntil([&] { return receiver.count == 1; });
		ASSERT(receiver.last == UID(5, 6) && receiver.from == address);
		break;
	}
	case Answer::Incompatible: {
		// Newer, but still readable: the connection stays and only pings may go to it.
		co_await writeAll(conn, connectPacketFrom(address, ProtocolVersion(0x0E7A00B074000000ULL)));
		co_await waitUntil([&] { return peer->knownProtocolVersion->get().present(); });
		ASSERT(!peer->compatible && transport.hasIncompatibleConnections());
		const int64_t generated = state.counters.countPacketsGenerated->getValue();
		transport.sendUnreliable(SerializeSource<UID>(firstMessage), Endpoint({address, {}}, firstToken), true);
		ASSERT(state.counters.countPacketsGenerated->getValue() == generated + 1 && !peer->hasUnsentData());
		break;
	}
	case Answer::OldVersion: {
		// Too old to keep: the client hangs up and remembers the version.
		const ProtocolVersion old(0x0E7A00A500000000ULL);
		co_await writeAll(conn, connectPacketFrom(address, old));
		co_await waitUntil([&] { return state.counters.countConnClosedWithError->getValue() > closedWithError; });
		ASSERT(peer->knownProtocolVersion->get().present() && peer->knownProtocolVersion->get().get() == old);
		break;
	}
	case Answer::WrongPort: {
		const NetworkAddress elsewhere(address.ip, uint16_t(address.port + 1));
		co_await writeAll(conn, connectPacketFrom(elsewhere, currentProtocolVersion()));
		co_await waitUntil([&] { return state.counters.countConnClosedWithError->getValue() > closedWithError; });
		ASSERT_EQ(capture.eventsOfType("ConnectPacketPortMismatch").size(), size_t(1));
		break;
	}
	case Answer::BadChecksum: {
		std::string frame = frameBytes(UID(7, 8), UID(9, 10));
		frame[4] ^= 1;
		co_await writeAll(conn, connectPacketFrom(address, currentProtocolVersion()) + frame);
		co_await waitUntil([&] { return state.counters.countConnClosedWithError->getValue() > closedWithError; });
		ASSERT_EQ(capture.eventsOfType("ChecksumMismatchUnexp").size(), size_t(1));
		break;
	}
	}
	// Nothing refers to the peer: once its connection ends it is given up.
	conn->close();
	co_await waitUntil([&] { return !state.getPeer(address); });
	co_return Void();
}

} // namespace

TEST_CASE("/qvnrpc/FlowTransport/fakePeer") {
	ensureTestTransport();
	for (Answer answer :
	     {Answer::Compatible, Answer::Incompatible, Answer::OldVersion, Answer::WrongPort, Answer::BadChecksum})
		co_await fakePeerCase(answer);
	co_return Void();
}

TEST_CASE("/qvnrpc/FlowTransport/localDelivery") {
	ensureTestTransport();
	FlowTransport& transport = FlowTransport::transport();
	TransportData& state = transport.state();
	UIDReceiver receiver;
	const Endpoint endpoint = receiver.getEndpoint(TaskPriority::DefaultPromiseEndpoint);

	// To this process: delivered without the network, in order, after the sender has moved on.
	ASSERT(!transport.sendUnreliable(SerializeSource<UID>(UID(1, 1)), endpoint, true));
	ASSERT(transport.sendReliable(SerializeSource<UID>(UID(1, 2)), endpoint) == nullptr);
	ASSERT_EQ(receiver.count, 0);
	co_await waitUntil([&] { return receiver.count == 2; });
	ASSERT(receiver.last == UID(1, 2));

	// To an address without a peer, and not asked to open one: nothing is queued, but it counts.
	const int64_t generated = state.counters.countPacketsGenerated->getValue();
	const NetworkAddress nowhere(IPAddress(0x0A0000FE), 4500);
	ASSERT(!transport.sendUnreliable(SerializeSource<UID>(UID(1, 3)), Endpoint({nowhere, {}}, UID(2, 2)), false));
	ASSERT(!state.getPeer(nowhere));
	ASSERT_EQ(state.counters.countPacketsGenerated->getValue(), generated + 1);

	// Naming the counters keeps their counts.
	transport.initMetrics();
	ASSERT(state.counters.countPacketsGenerated->name().name == "Net2.CountPacketsGenerated"_sr);
	ASSERT_EQ(state.counters.countPacketsGenerated->getValue(), generated + 1);
	co_return Void();
}
