// A peer's queues by example, on a peer without a keeper: reliable packets survive the loss of
// the unsent bytes and follow a fresh connect packet, and the rules of stream peer references.
#include "qvnrpc/transport/Peer.h"

#include <string>

#include "flow/actor/UnitTest.h"
#include "qvnrpc/transport/ConnectPacket.h"
#include "qvnrpc/transport/FlowTransport.h"
#include "qvnrpc/transport/PacketFrame.h"
#include "qvnrpc/transport/TransportData.h"
#include "support/TestTransport.h"

namespace {

std::string unsentBytes(const Peer& peer) {
	std::string bytes;
	for (const PacketBuffer* b = peer.unsentQueue.unsent_first; b; b = b->next)
		bytes.append(reinterpret_cast<const char*>(b->data()) + b->bytes_sent,
		             size_t(b->bytes_written - b->bytes_sent));
	return bytes;
}

// A peer the test drives by hand, dropped from the transport afterwards.
struct QuietPeer {
	explicit QuietPeer(const NetworkAddress& address)
	    : state(FlowTransport::transport().state()), address(address), peer(state.getOrOpenPeer(address, false)) {}
	~QuietPeer() {
		state.peers.erase(address);
		state.orderedPeerAddresses.erase(address);
	}
	TransportData& state;
	NetworkAddress address;
	Reference<Peer> peer;
};

} // namespace

TEST_CASE("/qvnrpc/Peer/reliablePacketsSurvive") {
	ensureTestTransport();
	FlowTransport& transport = FlowTransport::transport();
	QuietPeer quiet(NetworkAddress(IPAddress(0x0A0000F1), 4500));
	Peer& peer = *quiet.peer;
	const Endpoint destination({quiet.address, {}}, UID(0x21, 0x22));

	transport.sendUnreliable(SerializeSource<UID>(UID(1, 1)), destination, true);
	const std::string unreliable = unsentBytes(peer);
	ReliablePacket* kept = transport.sendReliable(SerializeSource<UID>(UID(2, 2)), destination);
	ASSERT(kept != nullptr && peer.hasUnsentData());
	const std::string reliable = unsentBytes(peer).substr(unreliable.size());

	// The connection is lost: only the kept packet is sent again, after a new connect packet.
	peer.dropUnreliablePackets();
	ASSERT(unsentBytes(peer) == reliable);
	peer.prependConnectPacket();
	const std::string resent = unsentBytes(peer);
	ASSERT_EQ(resent.size(), size_t(ConnectPacket::wireSize) + reliable.size());
	ASSERT(resent.substr(ConnectPacket::wireSize) == reliable);

	// Cancelled, it is gone from the next connection.
	transport.cancelReliable(kept);
	transport.cancelReliable(nullptr);
	peer.dropUnreliablePackets();
	ASSERT(!peer.hasUnsentData() && peer.reliablePackets.empty());
	co_return Void();
}

TEST_CASE("/qvnrpc/Peer/references") {
	ensureTestTransport();
	FlowTransport& transport = FlowTransport::transport();
	QuietPeer quiet(NetworkAddress(IPAddress(0x0A0000F2), 4500));
	const UID token(0x31, 0x32);
	struct Case {
		Endpoint endpoint;
		bool stream;
		int32_t expected;
	};
	const NetworkAddress privateAddress(quiet.address.ip, quiet.address.port, false);
	const Case cases[] = {
	    {Endpoint({quiet.address, {}}, token), false, -1}, // not a stream
	    {Endpoint({privateAddress, {}}, token), true, -1}, // not public
	    {Endpoint({quiet.address, {}}, token), true, 1},   // the first reference
	    {Endpoint({quiet.address, {}}, token), true, 2},
	};
	for (const Case& c : cases) {
		transport.addPeerReference(c.endpoint, c.stream);
		ASSERT_EQ(quiet.peer->endpointReferences, c.expected);
	}
	ASSERT(!transport.state().getPeer(privateAddress));

	// Back to 0 on an idle peer whose last data is old: the connection monitor is told at once.
	Future<Void> pinged = quiet.peer->pingResetTrigger.onTrigger();
	quiet.peer->lastDataSendTime = now() - 3.0;
	transport.removePeerReference(cases[2].endpoint, true);
	ASSERT(!pinged.isReady());
	transport.removePeerReference(cases[2].endpoint, true);
	ASSERT(pinged.isReady() && quiet.peer->endpointReferences == 0);
	co_return Void();
}
