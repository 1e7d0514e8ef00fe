// A small HTTP/1.1 server that answers through pluggable request handlers: a listener per
// address, a reader per accepted connection that reads requests one after another, and a task
// per request that runs the handler and writes its answer in the order the handlers finish.
// SimulatedServer is the server state of one (simulated or real) process; SimulatedService is one
// service reachable by host name through the DNS cache. Tests and fixture servers run it on real
// loopback addresses. Network thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "flow/actor/ActorCollection.h"
#include "flow/actor/FlowMutex.h"
#include "flow/actor/Future.h"
#include "flow/net/IConnection.h"
#include "flow/net/NetworkAddress.h"
#include "flow/util/Reference.h"
#include "flow/util/UID.h"
#include "qvnrpc/http/HTTP.h"

namespace HTTP {

class IRequestHandler {
public:
	virtual ~IRequestHandler() = default;
	// The listener accepts nothing before this is ready.
	virtual Future<Void> prepare() { return Void(); }
	// Fills the response: a code, headers, body bytes in its content queue and contentLen.
	virtual Future<Void> serveRequest(Reference<IncomingRequest> request, Reference<OutgoingResponse> response) = 0;
	// A new handler of the same kind; every serving address gets its own.
	virtual Reference<IRequestHandler> duplicate() = 0;
	virtual void addReference() = 0;
	virtual void releaseReference() = 0;
};

struct SimulatedServer : ThreadUnsafeReferenceCounted<SimulatedServer> {
	// `ip` is what new addresses are made of (the process's own address in a simulation).
	SimulatedServer(UID id, IPAddress ip, int firstPort) : dbgid(id), ip(ip), nextPort(firstPort) {}

	UID dbgid;
	IPAddress ip;
	bool running = true;
	int nextPort;
	ActorCollection actors{false};
	std::vector<NetworkAddress> listenAddresses;
	std::vector<Reference<IListener>> listeners;

	// The next port on the server's IP; at most 999 addresses per server.
	NetworkAddress newAddress();
	// Listens on `address` and serves it with `handler`. Port 0 takes a free port: the address
	// actually listened on is what is recorded and returned.
	NetworkAddress registerNewServer(Reference<IRequestHandler> handler, NetworkAddress address);
	// Stops listening and cancels every listener, connection and request task. Those tasks hold
	// the server, so a server that is not stopped lives until the process ends.
	void stop();
};

struct SimulatedService : ThreadUnsafeReferenceCounted<SimulatedService> {
	SimulatedService(std::string hostName, std::string service, Reference<IRequestHandler> handler)
	    : hostName(std::move(hostName)), service(std::move(service)), handler(std::move(handler)) {}

	std::string hostName;
	std::string service;
	Reference<IRequestHandler> handler;
	std::vector<NetworkAddress> addresses;

	void addAddress(NetworkAddress address);
	void removeIp(IPAddress ip);
	// Publishes the addresses under host name and service in the DNS cache; nothing when empty.
	void updateDNS();
};

Future<Void> listenActor(Reference<SimulatedServer> server, Reference<IRequestHandler> handler, NetworkAddress address,
                         Reference<IListener> listener);
Future<Void> connectionHandler(Reference<SimulatedServer> server, Reference<IConnection> conn,
                               Reference<IRequestHandler> handler);
// The mutex is shared: a request task may outlive the connection reader that made it.
Future<Void> callbackHandler(Reference<IConnection> conn, Future<Void> readRequest, Reference<IRequestHandler> handler,
                             Reference<IncomingRequest> request, std::shared_ptr<FlowMutex> mutex);

} // namespace HTTP
