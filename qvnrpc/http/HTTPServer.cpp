// The HTTP server's listeners, connection readers and request tasks, and the address book of
// simulated services.
#include <cstdio>

#include <fmt/format.h>

#include "flow/actor/Actor.h"
#include "flow/actor/Assert.h"
#include "flow/actor/Error.h"
#include "flow/net/INetworkConnections.h"
#include "flow/net/Network.h"
#include "flow/trace/Trace.h"
#include "qvnrpc/http/HTTPServer.h"

namespace HTTP {

NetworkAddress SimulatedServer::newAddress() {
	ASSERT(listenAddresses.size() < 1000);
	return NetworkAddress(ip, uint16_t(nextPort++), true, false);
}

NetworkAddress SimulatedServer::registerNewServer(Reference<IRequestHandler> handler, NetworkAddress address) {
	Reference<IListener> listener = g_networkConnections->listen(address);
	const NetworkAddress listening = listener->getListenAddress();
	listenAddresses.push_back(listening);
	listeners.push_back(listener);
	actors.add(listenActor(Reference<SimulatedServer>::addRef(this), handler, listening, listener));
	return listening;
}

void SimulatedServer::stop() {
	running = false;
	listeners.clear();
	actors.clear(false);
}

void SimulatedService::addAddress(NetworkAddress address) {
	addresses.push_back(address);
	std::fputs(fmt::format("HTTP: adding address {0} for {1}:{2}\n", address.toString(), hostName, service).c_str(),
	           stdout);
	updateDNS();
}

void SimulatedService::removeIp(IPAddress ip) {
	std::fputs(fmt::format("HTTP: removing ip {0} for {1}:{2}\n", ip.toString(), hostName, service).c_str(), stdout);
	for (size_t i = 0; i < addresses.size();) {
		if (addresses[i].ip == ip) {
			addresses[i] = addresses.back();
			addresses.pop_back();
		} else {
			++i;
		}
	}
	if (!addresses.empty()) updateDNS();
}

void SimulatedService::updateDNS() {
	if (addresses.empty()) return;
	g_networkConnections->dnsCache.add(hostName, service, addresses);
}

Future<Void> listenActor(Reference<SimulatedServer> server, Reference<IRequestHandler> handler, NetworkAddress address,
                         Reference<IListener> listener) {
	Optional<Error> failure;
	try {
		TraceEvent(SevDebug, "HTTPServerListenStart", server->dbgid).detail("ListenAddress", address.toString());
		Future<Void> prepared = handler->prepare();
		co_await prepared;
		TraceEvent(SevDebug, "HTTPServerListenInitialized", server->dbgid).detail("ListenAddress", address.toString());
		while (true) {
			Future<Reference<IConnection>> accepting = listener->accept();
			Reference<IConnection> conn = co_await accepting;
			if (!server->running) {
				TraceEvent(SevInfo, "HTTPServerExitedAfterAccept", server->dbgid);
				break;
			}
			if (conn.isValid()) server->actors.add(connectionHandler(server, conn, handler));
		}
	} catch (Error& e) {
		failure = e;
	}
	if (failure.present()) {
		TraceEvent(SevError, "HTTPListenError", server->dbgid).error(failure.get());
		throw failure.get();
	}
	co_return Void();
}

Future<Void> connectionHandler(Reference<SimulatedServer> server, Reference<IConnection> conn,
                               Reference<IRequestHandler> handler) {
	auto mutex = std::make_shared<FlowMutex>();
	Future<Void> readPrevious = Void();
	int requestNumber = 0;
	try {
		Future<Void> handshake = conn->acceptHandshake();
		co_await handshake;
		while (true) {
			co_await readPrevious;
			co_await delay(0);
			Future<Void> readable = conn->onReadable();
			co_await readable;
			auto request = makeReference<IncomingRequest>();
			request->requestNumberOnConnection = ++requestNumber;
			request->connectionId = conn->getDebugID();
			readPrevious = read_http_request(request, conn);
			server->actors.add(callbackHandler(conn, readPrevious, handler, request, mutex));
		}
	} catch (Error& e) {
		if (e.code() != error_code_operation_cancelled)
			TraceEvent(SevInfo, "HTTPConnectionError", server->dbgid)
			    .suppressRepeatsFor(1.0)
			    .setError(e)
			    .detail("ConnID", conn->getDebugID())
			    .detail("FromAddress", conn->getPeerAddress());
	}
	conn->close();
	co_return Void();
}

Future<Void> callbackHandler(Reference<IConnection> conn, Future<Void> readRequest, Reference<IRequestHandler> handler,
                             Reference<IncomingRequest> request, std::shared_ptr<FlowMutex> mutex) {
	auto response = makeReference<OutgoingResponse>();
	UnsentPacketQueue content;
	response->data.content = &content;

	Optional<Error> serveFailure;
	try {
		co_await readRequest;
		Future<Void> served = handler->serveRequest(request, response);
		co_await served;
	} catch (Error& e) {
		serveFailure = e;
	}
	if (serveFailure.present()) {
		const Error e = serveFailure.get();
		if (e.code() == error_code_operation_cancelled) throw e;
		if (e.code() == error_code_connection_failed) {
			TraceEvent(SevWarn, "HTTPServerConnHandlerFailed").error(e);
			co_return Void();
		}
		if (e.code() != error_code_http_bad_response && e.code() != error_code_http_request_failed) {
			TraceEvent(SevWarn, "HTTPServerConnHandlerUnexpectedError").setError(e);
			throw e;
		}
		TraceEvent(SevWarn, "HTTPServerConnHandlerInternalError").setError(e);
		response->reset();
		response->reasonPhrase.clear();
		response->raw = false;
		response->code = 500;
	}

	Future<FlowMutex::Lock> taking = mutex->take();
	FlowMutex::Lock lock = co_await taking;
	Optional<Error> writeFailure;
	try {
		Future<Void> written = writeResponse(conn, response);
		co_await written;
	} catch (Error& e) {
		writeFailure = e;
	}
	lock.release();
	if (writeFailure.present()) {
		const Error e = writeFailure.get();
		if (e.code() == error_code_connection_failed) {
			TraceEvent(SevInfo, "HTTPServerConnHandlerResponseError").setError(e);
			co_return Void();
		}
		TraceEvent(SevInfo, "HTTPServerConnHandlerResponseUnexpectedError").setError(e);
		throw e;
	}
	co_return Void();
}

} // namespace HTTP
