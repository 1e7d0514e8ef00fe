// The accept and connect handshakes of a TLS connection. A wrapper bounds how many run at once
// (the handshake lock) and how long one may take, records failures for throttling and closes the
// connection on failure; the handshake itself runs on a free handshake thread or, when none is
// free, asynchronously on the network thread.
#include <sys/socket.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include <openssl/err.h>

#include "flow/actor/Actor.h"
#include "flow/actor/Choose.h"
#include "flow/knobs/FlowKnobs.h"
#include "flow/platform/IThreadPool.h"
#include "flow/tls/TLSConnection.h"
#include "flow/platform/ThreadHelper.h"
#include "flow/trace/Trace.h"

namespace N2 {

namespace {

namespace ssl = boost::asio::ssl;

// Handshake completions come back above ordinary work.
constexpr auto handshakeDonePriority = static_cast<TaskPriority>(8900);

// Events written as audited while audit logging is on.
constexpr std::string_view auditedEventTypes[] = {
    "InvalidToken",
    "AuditTokenUsed",
    "IncomingConnection",
    "AuthzPublicKeySetApply",
    "N2_AcceptHandshakeError",
    "N2_ConnectHandshakeError",
    "UnauthorizedAccessPrevented",
    "AuthzPublicKeySetRefreshError",
    "AttemptedRPCToPrivatePrevented",
    "N2_AcceptHandshakeUnknownError",
    "N2_ConnectHandshakeUnknownError",
};

AuditEventType auditLogEventName(const char* type) {
	std::string_view name(type);
	bool audited =
	    std::find(std::begin(auditedEventTypes), std::end(auditedEventTypes), name) != std::end(auditedEventTypes);
	return AuditEventType{type, int32_t(name.size()), audited};
}

const char* handshakeErrorType(bool incoming) {
	return incoming ? "N2_AcceptHandshakeError" : "N2_ConnectHandshakeError";
}

// The peer's IP alone, read from the socket; "0.0.0.0" when it cannot be read.
std::string remoteIPText(int descriptor) {
	sockaddr_storage address{};
	socklen_t length = sizeof(address);
	char text[INET6_ADDRSTRLEN] = "0.0.0.0";
	if (::getpeername(descriptor, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
		if (address.ss_family == AF_INET)
			inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&address)->sin_addr, text, sizeof(text));
		else if (address.ss_family == AF_INET6)
			inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&address)->sin6_addr, text, sizeof(text));
	}
	return text;
}

// Completes a handshake run on the network thread: the audited failure event with the
// connection's id and peer, then connection_failed.
class HandshakeCompletion {
public:
	HandshakeCompletion(const Promise<Void>& promise, bool incoming, UID id, NetworkAddress peer)
	    : promise(promise), incoming(incoming), id(id), peer(peer) {}

	void operator()(const boost::system::error_code& ec) {
		if (!ec) {
			promise.send(Void());
			return;
		}
		try {
			TraceEvent event(SevWarn, auditLogEventName(handshakeErrorType(incoming)), id);
			event.suppressRepeatsFor(1.0);
			event.detail("ErrorCode", ec.value()).detail("Message", ec.message());
			if (ec.value() >= 0x1000000) {
				char meaning[256];
				ERR_error_string_n(static_cast<unsigned long>(ec.value()), meaning, sizeof(meaning));
				event.detail("WhichMeans", meaning);
			}
			if (peer.isValid()) event.detail("PeerAddr", peer).detail("PeerAddress", peer);
			promise.sendError(connection_failed());
		} catch (const Error& e) {
			promise.sendError(e);
		} catch (...) {
			promise.sendError(unknown_error());
		}
	}

private:
	Promise<Void> promise;
	bool incoming;
	UID id;
	NetworkAddress peer;
};

} // namespace

// The handshake pool's work item: a blocking handshake on a pool thread, whose outcome goes back
// to the network thread. The connection outlives it: its handshake actor waits for the report.
struct SSLHandshakerThread::Handshake final : TypedAction<SSLHandshakerThread, Handshake> {
	Handshake(Promise<Void> done, TLSStream* stream, bool incoming)
	    : done(std::move(done)), stream(stream), incoming(incoming) {}
	// An item dropped unrun still reports, as broken_promise.
	~Handshake() override {
		if (!reported) report(broken_promise());
	}
	double getTimeEstimate() const override { return 0.001; }

	// Any thread: hands the outcome to the network thread, which completes `done` there.
	void report(Optional<Error> error) {
		reported = true;
		onMainThreadVoid([done = std::move(done), error]() mutable {
			if (error)
				done.sendError(*error);
			else
				done.send(Void());
		});
	}

	Promise<Void> done;
	TLSStream* stream;
	bool incoming;
	bool reported = false;
};

void SSLHandshakerThread::action(Handshake& item) {
	boost::asio::ip::tcp::socket& socket = item.stream->next_layer().tcp();
	const char* unknownType = item.incoming ? "N2_AcceptHandshakeUnknownError" : "N2_ConnectHandshakeUnknownError";
	try {
		boost::system::error_code ec;
		socket.non_blocking(false, ec);
		if (!ec) item.stream->handshake(item.incoming ? ssl::stream_base::server : ssl::stream_base::client, ec);
		if (!ec) socket.non_blocking(true, ec);
		if (!ec) {
			item.report(Optional<Error>());
			return;
		}
		std::string peer = remoteIPText(socket.native_handle());
		TraceEvent(SevWarn, auditLogEventName(handshakeErrorType(item.incoming)))
		    .detail("PeerAddr", peer)
		    .detail("PeerAddress", peer)
		    .detail("ErrorCode", ec.value())
		    .detail("ErrorMsg", ec.message())
		    .detail("BackgroundThread", true);
	} catch (...) {
		std::string peer = remoteIPText(socket.native_handle());
		TraceEvent(SevWarn, auditLogEventName(unknownType))
		    .detail("PeerAddr", peer)
		    .detail("PeerAddress", peer)
		    .detail("BackgroundThread", true);
	}
	item.report(connection_failed());
}

namespace {

// Configures verification, runs the handshake where a thread is free, and completes `connected`:
// connection_failed (after closing) for any failure. Nobody holds it; it ends by itself.
Uncancellable doHandshake(Reference<SSLConnection> connection, Promise<Void> connected, bool incoming) {
	TLSState& tls = connection->getState();
	bool pooled = false;
	Optional<Error> failure;
	try {
		SSLConnection* self = connection.getPtr();
		ConfigureSSLStream(tls.currentTlsPolicy, connection->getStream(),
		                   [self](bool verdict) { self->setTrusted(verdict); });
		if (tls.poolHandshakesInFlight < tls.handshakeThreadCount) {
			++tls.poolHandshakesInFlight;
			pooled = true;
			Promise<Void> done;
			Future<Void> reported = done.getFuture();
			connection->lendToHandshakeThread();
			tls.handshakePool->post(
			    new SSLHandshakerThread::Handshake(std::move(done), &connection->getStream(), incoming));
			Optional<Error> poolError;
			try {
				co_await reported;
			} catch (...) {
				poolError = currentError();
			}
			connection->returnFromHandshakeThread();
			if (poolError) throw *poolError;
		} else {
			Promise<Void> done;
			Future<Void> finished = done.getFuture();
			connection->getStream().async_handshake(
			    incoming ? ssl::stream_base::server : ssl::stream_base::client,
			    HandshakeCompletion(done, incoming, connection->getDebugID(), connection->getPeerAddress()));
			co_await finished;
		}
		co_await delay(0, handshakeDonePriority);
		connected.send(Void());
	} catch (...) {
		failure = currentError();
	}
	if (pooled) --tls.poolHandshakesInFlight;
	if (failure) {
		connection->close();
		connected.sendError(connection_failed());
	}
	tls.publishPolicyFailures();
}

Future<Void> handshakeWrapper(Reference<SSLConnection> connection, HandshakeDirection direction) {
	TLSState& tls = connection->getState();
	bool incoming = direction == HandshakeDirection::Incoming;
	NetworkAddress peer = connection->getPeerAddress();
	TLSHandshakeThrottle::Key key(peer.ip, incoming ? 0 : peer.port);
	if (incoming) {
		Optional<Error> refused;
		try {
			co_await tls.tlsThrottleTable.check(key, direction, peer.ip.toString());
		} catch (...) {
			refused = currentError();
		}
		if (refused) {
			if (refused->code() != error_code_operation_cancelled) connection->close();
			throw *refused;
		}
	}
	co_await tls.tlsHandshakeLock.take(TaskPriority::DefaultYield);
	FlowLock::Releaser permit(tls.tlsHandshakeLock);

	Optional<Error> failure;
	try {
		Promise<Void> connected;
		Future<Void> done = connected.getFuture();
		doHandshake(connection, connected, incoming);
		auto outcome = co_await choose(done, delay(FLOW_KNOBS->CONNECTION_MONITOR_TIMEOUT));
		if (outcome.index() == 1) throw connection_failed();
	} catch (...) {
		failure = currentError();
	}
	if (!failure) co_return Void();
	if (failure->code() != error_code_operation_cancelled) tls.tlsThrottleTable.recordFailure(key, direction);
	connection->close();
	throw *failure;
}

} // namespace

Future<Void> SSLConnection::acceptHandshake() {
	return handshakeWrapper(Reference<SSLConnection>::addRef(this), HandshakeDirection::Incoming);
}

Future<Void> SSLConnection::connectHandshake() {
	return handshakeWrapper(Reference<SSLConnection>::addRef(this), HandshakeDirection::Outgoing);
}

} // namespace N2
