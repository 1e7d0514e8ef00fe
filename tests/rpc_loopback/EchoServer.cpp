// The server process of the loopback test.
#include "EchoServer.h"

#include <cstdio>

#include "support/EchoInterface.h"
#include "flow/actor/Actor.h"
#include "flow/net/Network.h"
#include "flow/trace/Trace.h"
#include "qvnrpc/transport/FlowTransport.h"
#include "qvnrpc/rpc/RequestStream.h"

namespace {

Future<Void> serveEcho(FutureStream<EchoRequest> requests) {
	while (true) {
		EchoRequest request = co_await requests;
		EchoReply reply;
		reply.payload = request.payload;
		reply.index = request.index;
		request.reply.send(reply);
	}
}

// Each request's reply promise is dropped unanswered.
Future<Void> serveDrop(FutureStream<EchoRequest> requests) {
	while (true) {
		EchoRequest request = co_await requests;
	}
}

Future<Void> serve(uint16_t port, bool tls) {
	const NetworkAddress address(IPAddress(0x7F000001), port, true, tls);
	Future<Void> listener = FlowTransport::transport().bind(address, address);
	RequestStream<EchoRequest> echo, drop;
	echo.makeWellKnownEndpoint(WLTOKEN_LOOPBACK_ECHO);
	drop.makeWellKnownEndpoint(WLTOKEN_LOOPBACK_DROP);
	Future<Void> echoing = serveEcho(echo.getFuture());
	Future<Void> dropping = serveDrop(drop.getFuture());
	std::printf("PORT %u\n", unsigned(FlowTransport::transport().getLocalAddress().port));
	std::fflush(stdout);
	co_await listener;
	co_return Void();
}

} // namespace

int runEchoServer(uint16_t port, bool tls) {
	g_network = newNet2();
	TraceEvent::setNetworkThread();
	FlowTransport::createInstance(false, 1, WLTOKEN_LOOPBACK_DROP + 1);
	Future<Void> serving = serve(port, tls);
	g_network->runLoop();
	return 0;
}
