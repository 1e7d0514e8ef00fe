// N2::Connection: the network's plain TCP connection. Reads and writes are single non-blocking
// socket calls; a plain write gathers at most 64 buffers of the chain, with no copy.
#pragma once

#include <memory>

#include <boost/asio/io_service.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "flow/net/IConnection.h"
#include "flow/metrics/NetworkMetrics.h"

namespace N2 {

class Connection final : public IConnection, public ThreadUnsafeReferenceCounted<Connection> {
public:
	// Most buffers one write sends from.
	static constexpr int maxWritePieces = 64;

	Connection(boost::asio::io_service& service, NetworkMetrics& metrics);

	// The outgoing connect: connection_failed after "N2_ConnectError"; dropping the future
	// closes the socket.
	static Future<Reference<IConnection>> connect(boost::asio::io_service* service, NetworkMetrics* metrics,
	                                              NetworkAddress to);

	void addReference() override { ThreadUnsafeReferenceCounted<Connection>::addReference(); }
	void releaseReference() override { ThreadUnsafeReferenceCounted<Connection>::releaseReference(); }
	void close() override;
	Future<Void> acceptHandshake() override { return Void(); }
	Future<Void> connectHandshake() override { return Void(); }
	Future<Void> onWritable() override;
	Future<Void> onReadable() override;
	int read(uint8_t* begin, uint8_t* end) override;
	int write(const PacketBuffer* first, int limit) override;
	NetworkAddress getPeerAddress() const override { return peerAddress; }
	bool peerIsTrusted() const override { return true; }
	UID getDebugID() const override { return id; }
	bool isStableConnection() const override;

	boost::asio::ip::tcp::socket& getSocket() { return socket; }
	void setPeerAddress(const NetworkAddress& address) { peerAddress = address; }
	// Once connected or accepted: non-blocking, TCP_NODELAY and TCP_QUICKACK as their knobs say,
	// close-on-exec. Throws the system error of a failed step.
	void prepareSocket();

private:
	// Trace the failure ("N2_ReadError" / "N2_WriteError"), then close.
	void reportFailure(const char* type, const boost::system::error_code& ec);

	UID id;
	boost::asio::ip::tcp::socket socket;
	NetworkAddress peerAddress;
	NetworkMetrics& metrics;
};

} // namespace N2
