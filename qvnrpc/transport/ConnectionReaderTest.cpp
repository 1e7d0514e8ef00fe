// The connection reader against a scripted connection: frames of many sizes, arriving in
// chunks that split them anywhere, are delivered whole and in order while the receive buffer
// grows in place or is replaced under a partly received frame.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "flow/actor/Actor.h"
#include "flow/actor/DeterministicRandom.h"
#include "flow/net/IConnection.h"
#include "flow/actor/UnitTest.h"
#include "qvnrpc/transport/ConnectPacket.h"
#include "qvnrpc/transport/FlowTransport.h"
#include "qvnrpc/transport/PacketFrame.h"
#include "qvnrpc/transport/TransportActors.h"
#include "qvnrpc/transport/TransportData.h"
#include "support/TestTransport.h"
#include "support/BlobMessage.h"
#include "support/FrameBytes.h"

namespace {

// Hands out a fixed byte stream one chunk per readable event; then it stays silent.
class ScriptedConnection final : public IConnection, public ThreadUnsafeReferenceCounted<ScriptedConnection> {
public:
	ScriptedConnection(std::string bytes, std::vector<size_t> chunks, uint16_t port)
	    : bytes(std::move(bytes)), chunks(std::move(chunks)), peer(IPAddress(0x7F000001), port, false) {}

	void addReference() override { ThreadUnsafeReferenceCounted<ScriptedConnection>::addReference(); }
	void releaseReference() override { ThreadUnsafeReferenceCounted<ScriptedConnection>::releaseReference(); }
	void close() override {}
	Future<Void> acceptHandshake() override { return Void(); }
	Future<Void> connectHandshake() override { return Void(); }
	Future<Void> onWritable() override { return Void(); }
	Future<Void> onReadable() override {
		if (nextChunk == chunks.size()) return Never();
		available += chunks[nextChunk++];
		return Void();
	}
	int read(uint8_t* begin, uint8_t* end) override {
		const size_t n = std::min(size_t(end - begin), available - offset);
		std::memcpy(begin, bytes.data() + offset, n);
		offset += n;
		return int(n);
	}
	int write(const PacketBuffer*, int limit) override { return limit; }
	NetworkAddress getPeerAddress() const override { return peer; }
	bool peerIsTrusted() const override { return true; }
	UID getDebugID() const override { return UID(); }
	bool isStableConnection() const override { return true; }

	bool drained() const { return offset == bytes.size(); }

private:
	std::string bytes;
	std::vector<size_t> chunks;
	size_t available = 0, offset = 0, nextChunk = 0;
	NetworkAddress peer;
};

class BlobReceiver final : public FlowReceiver {
public:
	void receive(ObjectReader& reader) override {
		BlobMessage blob;
		reader.deserialize(blob);
		received.push_back(blob.bytes.toString());
	}
	bool isPublic() const override { return true; }

	std::vector<std::string> received;
};

} // namespace

TEST_CASE("/qvnrpc/ConnectionReader/framesInAnyChunks") {
	ensureTestTransport();
	TransportData* transport = &FlowTransport::transport().state();
	BlobReceiver receiver;
	const UID token = receiver.getEndpoint(TaskPriority::ReadSocket).token;

	// Small frames fill a buffer to its last bytes, large ones need a buffer of their own.
	const int sizes[] = {100, 3000, 3900, 5000, 200, 70000, 10, 4000, 300000, 50, 4060, 4070, 1 << 20, 7, 16336};
	const auto packet =
	    ConnectPacket::make(NetworkAddressList(), NetworkAddress(), 2, currentProtocolVersion()).toBytes();
	std::string stream(reinterpret_cast<const char*>(packet.data()), packet.size());
	std::vector<std::string> sent;
	for (int size : sizes) {
		std::string content(size_t(size), '\0');
		deterministicRandom()->fillBytes(reinterpret_cast<uint8_t*>(content.data()), size);
		stream += frameBytes(token, BlobMessage{StringRef(content)});
		sent.push_back(std::move(content));
	}

	std::vector<std::vector<size_t>> chunkings = {{stream.size()}};
	for (size_t largest : {size_t(300), size_t(5000), size_t(200000)}) {
		std::vector<size_t> chunks;
		for (size_t left = stream.size(); left;) {
			const size_t n = std::min(left, size_t(deterministicRandom()->uniformInt(1, int(largest) + 1)));
			chunks.push_back(n);
			left -= n;
		}
		chunkings.push_back(std::move(chunks));
	}

	uint16_t port = 40000;
	for (const auto& chunks : chunkings) {
		receiver.received.clear();
		Reference<ScriptedConnection> conn(new ScriptedConnection(stream, chunks, port++));
		Future<Void> reader = connectionReader(transport, conn, Reference<Peer>(), Promise<Reference<Peer>>());
		while (receiver.received.size() < sent.size() && !reader.isReady())
			co_await delay(0);
		ASSERT(!reader.isReady());
		ASSERT(conn->drained());
		ASSERT(receiver.received == sent);
	}
	co_return Void();
}
