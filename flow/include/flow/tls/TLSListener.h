// N2::SSLListener: the network's listening TLS socket. Each accept yields a TLS connection made
// from the TLS context current when the accept started, ready for its acceptHandshake.
#pragma once

#include <boost/asio/ip/tcp.hpp>

#include "flow/net/IConnection.h"
#include "flow/tls/TLSState.h"

namespace N2 {

class SSLListener final : public IListener, public ThreadUnsafeReferenceCounted<SSLListener> {
public:
	// As the plain listener; a port of 0 is replaced by the chosen one, keeping the TLS flag.
	SSLListener(Reference<TLSState> state, const NetworkAddress& address);

	void addReference() override { ThreadUnsafeReferenceCounted<SSLListener>::addReference(); }
	void releaseReference() override { ThreadUnsafeReferenceCounted<SSLListener>::releaseReference(); }
	Future<Reference<IConnection>> accept() override;
	NetworkAddress getListenAddress() const override { return listenAddress; }

private:
	Reference<TLSState> state;
	NetworkAddress listenAddress;
	boost::asio::ip::tcp::acceptor acceptor;
};

} // namespace N2
