// N2::SSLConnection: the network's TLS stream connection, a TLS session over a TCP socket, with
// its outgoing connect and its accept and connect handshakes. Reads and writes never wait; a write
// sends one batch of at most 8192 plaintext bytes (or one larger first piece).
#pragma once

#include <boost/asio/ip/tcp.hpp>

#include "flow/net/IConnection.h"
#include "flow/platform/IThreadPool.h"
#include "flow/tls/TLSContext.h"
#include "flow/tls/TLSState.h"

namespace N2 {

// The receiver of each handshake thread; it holds nothing. Its one action runs a blocking
// handshake and reports the outcome to the network thread.
class SSLHandshakerThread final : public IThreadPoolReceiver {
public:
	struct Handshake;
	void init() override {}
	void action(Handshake& item);
};

class SSLConnection final : public IConnection, public ThreadUnsafeReferenceCounted<SSLConnection> {
public:
	// An unopened socket on the state's service with a TLS session of `context`.
	SSLConnection(Reference<TLSState> state, TLSContextRef context);

	// The outgoing connect: the outgoing throttle first, then the TCP connect ("N2_ConnectError"
	// and connection_failed when it fails). The handshake is connectHandshake.
	static Future<Reference<IConnection>> connect(Reference<TLSState> state, NetworkAddress to);

	void addReference() override { ThreadUnsafeReferenceCounted<SSLConnection>::addReference(); }
	void releaseReference() override { ThreadUnsafeReferenceCounted<SSLConnection>::releaseReference(); }
	// Cancels pending operations, closes the descriptor and ends the TLS session, ignoring
	// errors. While a handshake thread still uses the socket it is only shut down; the descriptor
	// is closed once that thread has reported, so its number is never reused under it.
	void close() override;
	// Server side: incoming throttle, a permit of the handshake lock, then the handshake within
	// CONNECTION_MONITOR_TIMEOUT. Failures close the connection and give connection_failed.
	Future<Void> acceptHandshake() override;
	// Client side: as acceptHandshake without the throttle check.
	Future<Void> connectHandshake() override;
	Future<Void> onWritable() override;
	Future<Void> onReadable() override;
	int read(uint8_t* begin, uint8_t* end) override;
	int write(const PacketBuffer* first, int limit) override;
	NetworkAddress getPeerAddress() const override { return peerAddress; }
	// The last verdict of the verification callback; false until one was given.
	bool peerIsTrusted() const override { return trusted; }
	UID getDebugID() const override { return id; }
	bool isStableConnection() const override;

	boost::asio::ip::tcp::socket& getSocket() { return socket; }
	TLSStream& getStream() { return stream; }
	TLSState& getState() { return *state; }
	void setPeerAddress(const NetworkAddress& address) { peerAddress = address; }
	// Non-blocking, TCP_NODELAY, close-on-exec. Throws the system error of a failed step.
	void prepareSocket();

	// The handshake thread's hold on the socket, taken before posting and given back when its
	// work item has reported; a close asked for meanwhile happens at the give-back.
	void lendToHandshakeThread() { lentToHandshakeThread = true; }
	void returnFromHandshakeThread();
	void setTrusted(bool verdict) { trusted = verdict; }

private:
	void closeNow();
	// Sends what the layer kept in the background; writes wait for it (onWritable).
	void flushKept();
	// "N2_ReadError" / "N2_WriteError", then close.
	void reportFailure(const char* type, const boost::system::error_code& ec);

	Reference<TLSState> state;
	UID id;
	TLSContextRef context;
	boost::asio::ip::tcp::socket socket;
	TLSStream stream;
	NetworkAddress peerAddress;
	bool trusted = false;
	bool lentToHandshakeThread = false;
	bool closeDeferred = false;
	bool flushing = false;
	Future<Void> flushed;
};

} // namespace N2
