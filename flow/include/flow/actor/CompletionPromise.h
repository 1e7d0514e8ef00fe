// The handlers of the network's asynchronous socket operations and the socket failure reports: a
// failure writes a SevWarn event named for the operation (repeats of a type suppressed for 1 s)
// and reaches the waiter as connection_failed; the cause stays in the event.
#pragma once

#include <cstddef>
#include <memory>

#include <boost/asio/ip/udp.hpp>
#include <boost/system/error_code.hpp>

#include "flow/actor/Error.h"
#include "flow/actor/Future.h"
#include "flow/net/NetworkAddress.h"
#include "flow/util/Optional.h"
#include "flow/util/UID.h"
#include "flow/util/Void.h"

// Writes the failure event: "PeerAddr" and "PeerAddress" when a peer is given, then "ErrorCode"
// and "Message".
void traceSocketFailure(const char* type, UID id, const boost::system::error_code& ec,
                        const Optional<NetworkAddress>& peer = Optional<NetworkAddress>());

// address_in_use for EADDRINUSE, invalid_local_address for EADDRNOTAVAIL, else bind_failed.
Error bindErrorOf(const boost::system::error_code& ec);

// Completes a readiness wait, connect or accept.
class CompletionPromise {
public:
	CompletionPromise(const Promise<Void>& promise, const char* errorType, UID id,
	                  const Optional<NetworkAddress>& peer = Optional<NetworkAddress>())
	    : promise(promise), errorType(errorType), id(id), peer(peer) {}

	void operator()(const boost::system::error_code& ec, std::size_t = 0);

private:
	Promise<Void> promise;
	const char* errorType;
	UID id;
	Optional<NetworkAddress> peer;
};

// Completes a datagram send or receive with its byte count; `keepAlive` is the sender endpoint a
// receive-from fills.
class UDPCompletionPromise {
public:
	UDPCompletionPromise(const Promise<int>& promise, const char* errorType, UID id,
	                     std::shared_ptr<boost::asio::ip::udp::endpoint> keepAlive = nullptr)
	    : promise(promise), errorType(errorType), id(id), keepAlive(std::move(keepAlive)) {}

	void operator()(const boost::system::error_code& ec, std::size_t bytes);

private:
	Promise<int> promise;
	const char* errorType;
	UID id;
	std::shared_ptr<boost::asio::ip::udp::endpoint> keepAlive;
};
