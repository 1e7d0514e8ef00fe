// The datagram socket: sends and receives complete through UDPCompletionPromise; receives count
// the bytes that arrived.
#include "flow/net/Net2UDPSocket.h"

#include <memory>

#include "flow/actor/Actor.h"
#include "flow/actor/Assert.h"
#include "flow/actor/CompletionPromise.h"
#include "flow/actor/DeterministicRandom.h"
#include "flow/net/SocketAddress.h"
#include "flow/platform/Threads.h"
#include "flow/trace/Trace.h"

namespace N2 {

namespace {

Future<int> countReceived(Future<int> received, NetworkMetrics* metrics) {
	int bytes = co_await received;
	metrics->udpBytesIn += bytes;
	co_return bytes;
}

Future<int> countReceivedFrom(Future<int> received, NetworkMetrics* metrics,
                              std::shared_ptr<boost::asio::ip::udp::endpoint> from, NetworkAddress* sender) {
	int bytes = co_await received;
	if (sender) {
		sender->ip = fromAsioAddress(from->address());
		sender->port = from->port();
	}
	metrics->udpBytesIn += bytes;
	co_return bytes;
}

} // namespace

UDPSocket::UDPSocket(boost::asio::io_service& service, NetworkMetrics& metrics, bool isV6)
    : id(nondeterministicRandom()->randomUID()),
      socket(service, isV6 ? boost::asio::ip::udp::v6() : boost::asio::ip::udp::v4()),
      metrics(metrics) {}

Future<Reference<IUDPSocket>> connectUDPSocket(Reference<UDPSocket> socket, NetworkAddress to) {
	Promise<Void> connected;
	Future<Void> done = connected.getFuture();
	socket->socket.async_connect(toEndpoint<boost::asio::ip::udp::endpoint>(to),
	                             CompletionPromise(connected, "N2_UDPConnectError", socket->id));
	Error failure;
	try {
		co_await done;
		socket->socket.non_blocking(true);
		setCloseOnExec(socket->socket.native_handle());
		co_return Reference<IUDPSocket>(socket);
	} catch (...) {
		failure = currentError();
	}
	socket->close();
	throw failure;
}

Future<Reference<IUDPSocket>> UDPSocket::connect(boost::asio::io_service* service, NetworkMetrics* metrics,
                                                 Optional<NetworkAddress> to, bool isV6) {
	Reference<UDPSocket> socket(new UDPSocket(*service, *metrics, isV6));
	if (!to.present()) return Reference<IUDPSocket>(socket);
	ASSERT(to.get().ip.isV6() == isV6);
	return connectUDPSocket(socket, to.get());
}

void UDPSocket::close() {
	boost::system::error_code ec;
	socket.close(ec);
	if (ec) traceSocketFailure("N2_CloseError", id, ec);
}

Future<int> UDPSocket::send(const uint8_t* begin, const uint8_t* end) {
	++metrics.udpWrites;
	Promise<int> sent;
	socket.async_send(boost::asio::const_buffer(begin, end - begin),
	                  UDPCompletionPromise(sent, "N2_UDPWriteError", id));
	return sent.getFuture();
}

Future<int> UDPSocket::sendTo(const uint8_t* begin, const uint8_t* end, const NetworkAddress& peer) {
	++metrics.udpWrites;
	Promise<int> sent;
	socket.async_send_to(boost::asio::const_buffer(begin, end - begin),
	                     toEndpoint<boost::asio::ip::udp::endpoint>(peer),
	                     UDPCompletionPromise(sent, "N2_UDPWriteError", id));
	return sent.getFuture();
}

Future<int> UDPSocket::receive(uint8_t* begin, uint8_t* end) {
	++metrics.udpReads;
	Promise<int> received;
	socket.async_receive(boost::asio::mutable_buffer(begin, end - begin),
	                     UDPCompletionPromise(received, "N2_UDPReadError", id));
	return countReceived(received.getFuture(), &metrics);
}

Future<int> UDPSocket::receiveFrom(uint8_t* begin, uint8_t* end, NetworkAddress* sender) {
	++metrics.udpReads;
	Promise<int> received;
	auto from = std::make_shared<boost::asio::ip::udp::endpoint>();
	socket.async_receive_from(boost::asio::mutable_buffer(begin, end - begin), *from,
	                          UDPCompletionPromise(received, "N2_UDPReadFromError", id, from));
	return countReceivedFrom(received.getFuture(), &metrics, from, sender);
}

void UDPSocket::bind(const NetworkAddress& local) {
	boost::system::error_code ec;
	socket.bind(toEndpoint<boost::asio::ip::udp::endpoint>(local), ec);
	if (ec) {
		Error error = bindErrorOf(ec);
		TraceEvent(SevWarnAlways, "Net2UDPBindError").error(error);
		throw error;
	}
	isBound = true;
}

NetworkAddress UDPSocket::localAddress() const {
	return fromEndpoint(socket.local_endpoint(), isBound);
}

} // namespace N2
