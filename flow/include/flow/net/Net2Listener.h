// N2::Listener: the network's listening plain TCP socket. Each accept yields one connection that
// is set up and ready for reads and writes.
#pragma once

#include <functional>

#include <boost/asio/io_service.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "flow/net/IConnection.h"
#include "flow/metrics/NetworkMetrics.h"

namespace N2 {

// The acceptor of `address`: open, SO_REUSEADDR, bound, listening (backlog 128), close-on-exec.
// Throws the system error of the failed step.
boost::asio::ip::tcp::acceptor openAcceptor(boost::asio::io_service& service, const NetworkAddress& address);

// Runs `make`; when it throws, traces "Net2ListenError" and throws address_in_use,
// invalid_local_address, bind_failed or unknown_error (an Error passes unchanged).
Reference<IListener> listenOrThrow(const std::function<Reference<IListener>()>& make);

class Listener final : public IListener, public ThreadUnsafeReferenceCounted<Listener> {
public:
	// Opens, binds (SO_REUSEADDR) and listens (backlog 128). A port of 0 is replaced by the one
	// the system chose. Throws the system error of the failed step.
	Listener(boost::asio::io_service& service, NetworkMetrics& metrics, const NetworkAddress& address);

	// Traces "Net2ListenError" and throws address_in_use, invalid_local_address, bind_failed or
	// unknown_error when the listener cannot be made.
	static Reference<IListener> listen(boost::asio::io_service& service, NetworkMetrics& metrics,
	                                   const NetworkAddress& address);

	void addReference() override { ThreadUnsafeReferenceCounted<Listener>::addReference(); }
	void releaseReference() override { ThreadUnsafeReferenceCounted<Listener>::releaseReference(); }
	Future<Reference<IConnection>> accept() override;
	NetworkAddress getListenAddress() const override { return listenAddress; }

private:
	boost::asio::io_service& service;
	NetworkMetrics& metrics;
	NetworkAddress listenAddress;
	boost::asio::ip::tcp::acceptor acceptor;
};

} // namespace N2
