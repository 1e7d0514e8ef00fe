// Socket failure reports and the completion handlers built on them.
#include "flow/actor/CompletionPromise.h"

#include <cerrno>
#include <exception>

#include "flow/trace/Trace.h"

void traceSocketFailure(const char* type, UID id, const boost::system::error_code& ec,
                        const Optional<NetworkAddress>& peer) {
	TraceEvent event(SevWarn, type, id);
	event.suppressRepeatsFor(1.0);
	if (peer.present()) event.detail("PeerAddr", peer.get()).detail("PeerAddress", peer.get());
	event.detail("ErrorCode", ec.value()).detail("Message", ec.message());
}

Error bindErrorOf(const boost::system::error_code& ec) {
	switch (ec.value()) {
	case EADDRINUSE:
		return address_in_use();
	case EADDRNOTAVAIL:
		return invalid_local_address();
	default:
		return bind_failed();
	}
}

namespace {

// Reports a failure into `promise`; a failure of the report itself is passed on instead.
template <class T>
void failWith(const Promise<T>& promise, const char* type, UID id, const boost::system::error_code& ec,
              const Optional<NetworkAddress>& peer) {
	try {
		traceSocketFailure(type, id, ec, peer);
		promise.sendError(connection_failed());
	} catch (const Error& e) {
		promise.sendError(e);
	} catch (...) {
		promise.sendError(unknown_error());
	}
}

} // namespace

void CompletionPromise::operator()(const boost::system::error_code& ec, std::size_t) {
	if (ec)
		failWith(promise, errorType, id, ec, peer);
	else
		promise.send(Void());
}

void UDPCompletionPromise::operator()(const boost::system::error_code& ec, std::size_t bytes) {
	if (ec)
		failWith(promise, errorType, id, ec, Optional<NetworkAddress>());
	else
		promise.send(int(bytes));
}
