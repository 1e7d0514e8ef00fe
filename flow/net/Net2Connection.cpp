// The plain TCP connection and its outgoing connect.
#include "flow/net/Net2Connection.h"

#include <netinet/in.h>
#include <netinet/tcp.h>

#include <array>
#include <span>

#include <boost/asio/error.hpp>

#include "flow/actor/Actor.h"
#include "flow/actor/Assert.h"
#include "flow/actor/CompletionPromise.h"
#include "flow/actor/DeterministicRandom.h"
#include "flow/net/EstablishedConnection.h"
#include "flow/knobs/FlowKnobs.h"
#include "flow/net/Net2Packet.h"
#include "flow/net/SocketAddress.h"
#include "flow/platform/Threads.h"
#include "flow/trace/Trace.h"

namespace N2 {

Connection::Connection(boost::asio::io_service& service, NetworkMetrics& metrics)
    : id(nondeterministicRandom()->randomUID()), socket(service), metrics(metrics) {}

void Connection::close() {
	boost::system::error_code ec;
	socket.close(ec);
	if (ec) traceSocketFailure("N2_CloseError", id, ec, peerAddress);
}

bool Connection::isStableConnection() const {
	throw unsupported_operation();
}

Future<Void> Connection::onWritable() {
	++metrics.countWriteProbes;
	Promise<Void> ready;
	socket.async_write_some(boost::asio::null_buffers(), CompletionPromise(ready, "N2_WriteProbeError", id));
	return ready.getFuture();
}

Future<Void> Connection::onReadable() {
	++metrics.countReadProbes;
	Promise<Void> ready;
	socket.async_read_some(boost::asio::null_buffers(), CompletionPromise(ready, "N2_ReadProbeError", id));
	return ready.getFuture();
}

int Connection::read(uint8_t* begin, uint8_t* end) {
	++metrics.countReads;
	boost::system::error_code ec;
	size_t size = socket.read_some(boost::asio::mutable_buffer(begin, end - begin), ec);
	metrics.bytesReceived += size;
	if (ec) {
		if (ec == boost::asio::error::would_block) {
			++metrics.countWouldBlock;
			return 0;
		}
		reportFailure("N2_ReadError", ec);
		throw connection_failed();
	}
	ASSERT(size);
	return int(size);
}

int Connection::write(const PacketBuffer* first, int limit) {
	++metrics.countWrites;
	ASSERT(limit > 0);
	std::array<boost::asio::const_buffer, maxWritePieces> pieces;
	size_t count = 0;
	for (UnsentBufferSequence unsent(first, limit); !unsent.done() && count < pieces.size(); unsent.advance())
		pieces[count++] = boost::asio::const_buffer(unsent.data(), unsent.size());

	boost::system::error_code ec;
	size_t sent = socket.write_some(std::span<const boost::asio::const_buffer>(pieces.data(), count), ec);
	if (!ec) {
		ASSERT(sent);
		return int(sent);
	}
	bool notEmpty = false;
	for (const PacketBuffer* p = first; p && !notEmpty; p = p->next)
		notEmpty = p->bytes_written > p->bytes_sent;
	ASSERT(notEmpty);
	if (ec == boost::asio::error::would_block) {
		++metrics.countWouldBlock;
		return 0;
	}
	reportFailure("N2_WriteError", ec);
	throw connection_failed();
}

void Connection::prepareSocket() {
	socket.non_blocking(true);
	if (FLOW_KNOBS->FLOW_TCP_NODELAY & 1) socket.set_option(boost::asio::ip::tcp::no_delay(true));
	if (FLOW_KNOBS->FLOW_TCP_QUICKACK & 1)
		socket.set_option(boost::asio::detail::socket_option::boolean<IPPROTO_TCP, TCP_QUICKACK>(true));
	setCloseOnExec(socket.native_handle());
}

void Connection::reportFailure(const char* type, const boost::system::error_code& ec) {
	traceSocketFailure(type, id, ec, peerAddress);
	close();
}

Future<Reference<IConnection>> Connection::connect(boost::asio::io_service* service, NetworkMetrics* metrics,
                                                   NetworkAddress to) {
	Reference<Connection> connection(new Connection(*service, *metrics));
	connection->setPeerAddress(to);
	Promise<Void> connected;
	Future<Void> done = connected.getFuture();
	connection->socket.async_connect(toEndpoint<boost::asio::ip::tcp::endpoint>(to),
	                                 CompletionPromise(connected, "N2_ConnectError", connection->id));
	return established(connection, done, nullptr);
}

} // namespace N2
