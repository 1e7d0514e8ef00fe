// The TLS listener and its accept.
#include "flow/tls/TLSListener.h"

#include <memory>

#include "flow/actor/Actor.h"
#include "flow/actor/CompletionPromise.h"
#include "flow/net/EstablishedConnection.h"
#include "flow/net/Net2Listener.h"
#include "flow/net/SocketAddress.h"
#include "flow/tls/TLSConnection.h"

namespace N2 {

SSLListener::SSLListener(Reference<TLSState> tlsState, const NetworkAddress& address)
    : state(std::move(tlsState)), listenAddress(address), acceptor(openAcceptor(state->service, address)) {
	if (address.port == 0) listenAddress = fromEndpoint(acceptor.local_endpoint(), true, true);
}

Future<Reference<IConnection>> SSLListener::accept() {
	Reference<SSLConnection> connection(new SSLConnection(state, state->tlsContextVar.get()));
	auto peer = std::make_shared<boost::asio::ip::tcp::endpoint>();
	Promise<Void> done;
	Future<Void> acceptedSocket = done.getFuture();
	// The pending operation keeps the connection and the endpoint alive: a dropped accept must not
	// free the socket the acceptor still accepts into.
	acceptor.async_accept(connection->getSocket(), *peer,
	                      [handler = CompletionPromise(done, "N2_AcceptError", UID()), connection,
	                       peer](const boost::system::error_code& ec) mutable { handler(ec); });
	return established(connection, acceptedSocket, peer, true);
}

} // namespace N2
