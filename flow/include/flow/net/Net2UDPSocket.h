// N2::UDPSocket: the network's datagram socket, connected to one peer or unconnected (then
// sendTo names each destination and receiveFrom reports each sender).
#pragma once

#include <boost/asio/io_service.hpp>
#include <boost/asio/ip/udp.hpp>

#include "flow/net/IConnection.h"
#include "flow/metrics/NetworkMetrics.h"
#include "flow/util/Optional.h"

namespace N2 {

class UDPSocket final : public IUDPSocket, public ThreadUnsafeReferenceCounted<UDPSocket> {
public:
	// Opens an AF_INET6 or AF_INET socket; throws the system error "open".
	UDPSocket(boost::asio::io_service& service, NetworkMetrics& metrics, bool isV6);

	// A socket connected to `to` (of the family isV6 names), or an unconnected one at once. The
	// socket is opened before this returns, so a failure to open throws here.
	static Future<Reference<IUDPSocket>> connect(boost::asio::io_service* service, NetworkMetrics* metrics,
	                                             Optional<NetworkAddress> to, bool isV6);

	void addReference() override { ThreadUnsafeReferenceCounted<UDPSocket>::addReference(); }
	void releaseReference() override { ThreadUnsafeReferenceCounted<UDPSocket>::releaseReference(); }
	void close() override;
	Future<int> send(const uint8_t* begin, const uint8_t* end) override;
	Future<int> sendTo(const uint8_t* begin, const uint8_t* end, const NetworkAddress& peer) override;
	Future<int> receive(uint8_t* begin, uint8_t* end) override;
	Future<int> receiveFrom(uint8_t* begin, uint8_t* end, NetworkAddress* sender) override;
	void bind(const NetworkAddress& local) override;
	UID getDebugID() const override { return id; }
	NetworkAddress localAddress() const override;
	int nativeHandle() override { return socket.native_handle(); }

private:
	friend Future<Reference<IUDPSocket>> connectUDPSocket(Reference<UDPSocket> socket, NetworkAddress to);

	UID id;
	boost::asio::ip::udp::socket socket;
	NetworkMetrics& metrics;
	bool isBound = false;
};

} // namespace N2
