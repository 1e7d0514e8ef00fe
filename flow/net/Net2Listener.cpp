// The plain listener and its accept.
#include "flow/net/Net2Listener.h"

#include <exception>
#include <memory>

#include "flow/actor/Actor.h"
#include "flow/actor/CompletionPromise.h"
#include "flow/net/EstablishedConnection.h"
#include "flow/net/Net2Connection.h"
#include "flow/net/SocketAddress.h"
#include "flow/platform/Threads.h"
#include "flow/trace/Trace.h"

namespace N2 {

namespace {

constexpr int listenBacklog = 128;

} // namespace

boost::asio::ip::tcp::acceptor openAcceptor(boost::asio::io_service& service, const NetworkAddress& address) {
	auto endpoint = toEndpoint<boost::asio::ip::tcp::endpoint>(address);
	boost::asio::ip::tcp::acceptor acceptor(service);
	acceptor.open(endpoint.protocol());
	acceptor.set_option(boost::asio::socket_base::reuse_address(true));
	acceptor.bind(endpoint);
	acceptor.listen(listenBacklog);
	setCloseOnExec(acceptor.native_handle());
	return acceptor;
}

Reference<IListener> listenOrThrow(const std::function<Reference<IListener>()>& make) {
	try {
		return make();
	} catch (const boost::system::system_error& e) {
		Error error = bindErrorOf(e.code());
		TraceEvent("Net2ListenError").error(error).detail("Message", e.what());
		throw error;
	} catch (const Error& e) {
		TraceEvent("Net2ListenError").error(e);
		throw;
	} catch (const std::exception& e) {
		TraceEvent("Net2ListenError").error(unknown_error()).detail("Message", e.what());
		throw unknown_error();
	}
}

Listener::Listener(boost::asio::io_service& service, NetworkMetrics& metrics, const NetworkAddress& address)
    : service(service), metrics(metrics), listenAddress(address), acceptor(openAcceptor(service, address)) {
	if (address.port == 0) listenAddress = fromEndpoint(acceptor.local_endpoint(), true);
}

Reference<IListener> Listener::listen(boost::asio::io_service& service, NetworkMetrics& metrics,
                                      const NetworkAddress& address) {
	return listenOrThrow([&] { return Reference<IListener>(new Listener(service, metrics, address)); });
}

Future<Reference<IConnection>> Listener::accept() {
	Reference<Connection> connection(new Connection(service, metrics));
	auto peer = std::make_shared<boost::asio::ip::tcp::endpoint>();
	Promise<Void> accepted;
	Future<Void> done = accepted.getFuture();
	// The pending operation keeps the connection and the endpoint alive: a dropped accept must not
	// free the socket the acceptor still accepts into.
	acceptor.async_accept(connection->getSocket(), *peer,
	                      [handler = CompletionPromise(accepted, "N2_AcceptError", UID()), connection,
	                       peer](const boost::system::error_code& ec) mutable { handler(ec); });
	return established(connection, done, peer);
}

} // namespace N2
