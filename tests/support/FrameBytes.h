// The bytes a transport frame puts on the wire, for tests that play a peer or feed a reader.
#pragma once

#include <string>

#include "flow/serialize/ObjectSerializer.h"
#include "flow/util/ProtocolVersion.h"
#include "qvnrpc/transport/PacketFrame.h"

// What the queue holds and has not sent yet.
std::string queuedBytes(const UnsentPacketQueue& queue);

// One frame without TLS (so with its checksum) of `message` to `token`, at the current version.
template <class T>
std::string frameBytes(const UID& token, const T& message) {
	UnsentPacketQueue queue;
	const FramedPacket framed =
	    writeFrame(queue, token, SerializeSource<T>(message), false, false, currentProtocolVersion(), NetworkAddress());
	queue.unsent_last = framed.lastBuffer;
	return queuedBytes(queue);
}
