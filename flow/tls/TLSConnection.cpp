// The TLS connection's data path, close sequence and outgoing connect. Handshakes are in
// TLSHandshake.cpp.
#include "flow/tls/TLSConnection.h"

#include <sys/socket.h>

#include <climits>
#include <memory>
#include <vector>

#include <boost/asio/write.hpp>
#include <openssl/ssl.h>

#include "flow/actor/Actor.h"
#include "flow/actor/Assert.h"
#include "flow/actor/CompletionPromise.h"
#include "flow/actor/DeterministicRandom.h"
#include "flow/net/EstablishedConnection.h"
#include "flow/net/Net2Packet.h"
#include "flow/net/SocketAddress.h"
#include "flow/platform/Threads.h"
#include "flow/trace/Trace.h"

namespace N2 {

namespace {

// Small pieces are copied into one record of this many bytes; a larger first piece goes alone.
constexpr size_t tlsWriteBatch = 8192;

} // namespace

SSLConnection::SSLConnection(Reference<TLSState> tlsState, TLSContextRef tlsContext)
    : state(std::move(tlsState)),
      id(nondeterministicRandom()->randomUID()),
      context(std::move(tlsContext)),
      socket(state->service),
      stream(socket, *context) {}

void SSLConnection::close() {
	if (lentToHandshakeThread) {
		// Wakes the handshake thread; the descriptor stays ours until it has reported.
		::shutdown(socket.native_handle(), SHUT_RDWR);
		closeDeferred = true;
		return;
	}
	closeNow();
}

void SSLConnection::closeNow() {
	boost::system::error_code ignored;
	if (socket.is_open()) socket.cancel(ignored);
	socket.close(ignored);
	// The descriptor is gone: this only ends the local session state.
	stream.shutdown(ignored);
}

void SSLConnection::returnFromHandshakeThread() {
	lentToHandshakeThread = false;
	if (closeDeferred) closeNow();
}

bool SSLConnection::isStableConnection() const {
	throw unsupported_operation();
}

Future<Void> SSLConnection::onWritable() {
	++state->metrics.countWriteProbes;
	if (flushing) return flushed;
	Promise<Void> ready;
	socket.async_write_some(boost::asio::null_buffers(), CompletionPromise(ready, "N2_WriteProbeError", id));
	return ready.getFuture();
}

Future<Void> SSLConnection::onReadable() {
	++state->metrics.countReadProbes;
	// Plaintext the session already decrypted does not make the socket readable.
	if (SSL_pending(stream.native_handle()) > 0) return Void();
	Promise<Void> ready;
	socket.async_read_some(boost::asio::null_buffers(), CompletionPromise(ready, "N2_ReadProbeError", id));
	return ready.getFuture();
}

int SSLConnection::read(uint8_t* begin, uint8_t* end) {
	++state->metrics.countReads;
	boost::system::error_code ec;
	size_t size = stream.read_some(boost::asio::mutable_buffer(begin, std::min<size_t>(end - begin, INT_MAX)), ec);
	state->metrics.bytesReceived += size;
	// Reading can make the session answer the peer.
	flushKept();
	if (ec) {
		if (ec == boost::asio::error::would_block) {
			++state->metrics.countWouldBlock;
			return 0;
		}
		reportFailure("N2_ReadError", ec);
		throw connection_failed();
	}
	return int(size);
}

int SSLConnection::write(const PacketBuffer* first, int limit) {
	++state->metrics.countWrites;
	ASSERT(limit > 0);
	if (flushing) {
		++state->metrics.countWouldBlock;
		return 0;
	}
	// Enough pieces for one batch; the stream copies small ones together.
	std::vector<boost::asio::const_buffer> pieces;
	size_t batched = 0;
	for (UnsentBufferSequence unsent(first, limit); !unsent.done() && batched < tlsWriteBatch; unsent.advance()) {
		if (unsent.size() == 0) continue;
		pieces.emplace_back(unsent.data(), unsent.size());
		batched += unsent.size();
	}
	boost::system::error_code ec;
	size_t sent = stream.write_some(pieces, ec);
	flushKept();
	if (!ec) return int(sent);
	if (ec == boost::asio::error::would_block) {
		++state->metrics.countWouldBlock;
		return 0;
	}
	reportFailure("N2_WriteError", ec);
	throw connection_failed();
}

void SSLConnection::flushKept() {
	TLSSocketLayer& layer = stream.next_layer();
	if (flushing || layer.unsentBytes().empty()) return;
	flushing = true;
	layer.flushInFlight = true;
	auto bytes = std::make_shared<std::vector<unsigned char>>(std::move(layer.unsentBytes()));
	layer.unsentBytes().clear();
	Promise<Void> done;
	flushed = done.getFuture();
	boost::asio::async_write(socket, boost::asio::buffer(*bytes),
	                         [self = Reference<SSLConnection>::addRef(this), bytes,
	                          done](const boost::system::error_code& ec, size_t) mutable {
		                         self->flushing = false;
		                         self->stream.next_layer().flushInFlight = false;
		                         if (ec) {
			                         if (ec != boost::asio::error::operation_aborted)
				                         self->reportFailure("N2_WriteError", ec);
			                         done.sendError(connection_failed());
			                         return;
		                         }
		                         done.send(Void());
		                         self->flushKept();
	                         });
}

void SSLConnection::prepareSocket() {
	socket.non_blocking(true);
	socket.set_option(boost::asio::ip::tcp::no_delay(true));
	setCloseOnExec(socket.native_handle());
}

void SSLConnection::reportFailure(const char* type, const boost::system::error_code& ec) {
	traceSocketFailure(type, id, ec, peerAddress);
	close();
}

Future<Reference<IConnection>> SSLConnection::connect(Reference<TLSState> state, NetworkAddress to) {
	co_await state->tlsThrottleTable.check({to.ip, to.port}, HandshakeDirection::Outgoing, to.toString());
	Reference<SSLConnection> connection(new SSLConnection(state, state->tlsContextVar.get()));
	connection->setPeerAddress(to);
	Promise<Void> connected;
	Future<Void> done = connected.getFuture();
	connection->socket.async_connect(toEndpoint<boost::asio::ip::tcp::endpoint>(to),
	                                 CompletionPromise(connected, "N2_ConnectError", connection->id));
	co_return co_await established(connection, done, nullptr);
}

} // namespace N2
