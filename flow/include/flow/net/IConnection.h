// IConnection, IListener and IUDPSocket: the stream connections, listening sockets and datagram
// sockets a network hands out, each held by Reference. Every operation runs on the network thread.
#pragma once

#include <cstdint>

#include "flow/actor/Future.h"
#include "flow/net/NetworkAddress.h"
#include "flow/util/Reference.h"
#include "flow/util/UID.h"
#include "flow/util/Void.h"

class PacketBuffer;

// A byte pipe to one peer. read and write never wait: when nothing can move they return 0 and the
// caller waits for onReadable or onWritable. A broken connection raises connection_failed.
class IConnection {
public:
	virtual void addReference() = 0;
	virtual void releaseReference() = 0;
	// Never raises; pending readiness waits then fail with connection_failed.
	virtual void close() = 0;
	virtual Future<Void> acceptHandshake() = 0;
	virtual Future<Void> connectHandshake() = 0;
	virtual Future<Void> onWritable() = 0;
	virtual Future<Void> onReadable() = 0;
	// At most end - begin bytes; 0 when none is available now.
	virtual int read(uint8_t* begin, uint8_t* end) = 0;
	// At most `limit` (> 0) unsent bytes of the chain from `first`, which must hold one; the
	// caller marks them sent.
	virtual int write(const PacketBuffer* first, int limit) = 0;
	virtual NetworkAddress getPeerAddress() const = 0;
	virtual bool peerIsTrusted() const = 0;
	virtual UID getDebugID() const = 0;
	// Only a simulated connection can tell; real ones raise unsupported_operation.
	virtual bool isStableConnection() const = 0;

protected:
	~IConnection() = default;
};

class IListener {
public:
	virtual void addReference() = 0;
	virtual void releaseReference() = 0;
	// One incoming connection, ready for use; dropping the future cancels the accept.
	virtual Future<Reference<IConnection>> accept() = 0;
	virtual NetworkAddress getListenAddress() const = 0;

protected:
	~IListener() = default;
};

// Each send or receive starts at once; its range (and sender) must stay valid until the future is
// ready or the socket is closed. A failure gives connection_failed and leaves the socket open.
class IUDPSocket {
public:
	virtual ~IUDPSocket() = default;
	virtual void addReference() = 0;
	virtual void releaseReference() = 0;
	virtual void close() = 0;
	// One datagram to the connected peer.
	virtual Future<int> send(const uint8_t* begin, const uint8_t* end) = 0;
	virtual Future<int> sendTo(const uint8_t* begin, const uint8_t* end, const NetworkAddress& peer) = 0;
	// The next datagram, cut to the range.
	virtual Future<int> receive(uint8_t* begin, uint8_t* end) = 0;
	// Also sets the sender's IP and port, when `sender` is not null; its flags are kept.
	virtual Future<int> receiveFrom(uint8_t* begin, uint8_t* end, NetworkAddress* sender) = 0;
	// Throws address_in_use, invalid_local_address or bind_failed.
	virtual void bind(const NetworkAddress& local) = 0;
	virtual UID getDebugID() const = 0;
	// Public once bound.
	virtual NetworkAddress localAddress() const = 0;
	virtual int nativeHandle() = 0;
};
