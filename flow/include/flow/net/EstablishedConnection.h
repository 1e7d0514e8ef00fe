// established: the last step of a connect or an accept, shared by the plain and TLS connections.
#pragma once

#include <memory>

#include <boost/asio/ip/tcp.hpp>

#include "flow/actor/Actor.h"
#include "flow/net/IConnection.h"
#include "flow/net/SocketAddress.h"

namespace N2 {

// Once `done` is ready the socket is set up and handed over (an accepted connection first learns
// its peer, TLS when `isTLS`, from `acceptedPeer`); on failure the socket is closed and the error
// passed on.
template <class C>
Future<Reference<IConnection>> established(Reference<C> connection, Future<Void> done,
                                           std::shared_ptr<boost::asio::ip::tcp::endpoint> acceptedPeer,
                                           bool isTLS = false) {
	Error failure;
	try {
		co_await done;
		if (acceptedPeer) connection->setPeerAddress(fromEndpoint(*acceptedPeer, false, isTLS));
		connection->prepareSocket();
		co_return Reference<IConnection>(connection);
	} catch (...) {
		failure = currentError();
	}
	connection->close();
	throw failure;
}

} // namespace N2
