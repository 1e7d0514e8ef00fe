// The fake storage server: the interface registered with initEndpoints(), one actor per served
// stream, and the two well-known streams of the test.
#include "StorageServerFake.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "StorageLoopbackProtocol.h"
#include "flow/actor/Actor.h"
#include "flow/net/Network.h"
#include "flow/trace/Trace.h"
#include "flow/trace/TraceEventCapture.h"
#include "qvnrpc/transport/FlowTransport.h"

namespace {

// "a" -> "1", "b" -> "2", "c" -> "3".
Optional<Value> valueOf(KeyRef key) {
	if (key.size() == 1 && key[0] >= 'a' && key[0] <= 'c')
		return Value(StringRef(std::string(1, char('1' + key[0] - 'a'))));
	return {};
}

Future<Void> serveGetValue(FutureStream<GetValueRequest> requests) {
	while (true) {
		GetValueRequest request = co_await requests;
		GetValueReply reply;
		reply.value = valueOf(request.key);
		request.reply.send(reply);
	}
}

// The selector resolved to the key it names among a, b, c (its key when it is one of them).
Future<Void> serveGetKey(FutureStream<GetKeyRequest> requests) {
	while (true) {
		GetKeyRequest request = co_await requests;
		GetKeyReply reply;
		reply.selector = KeySelector(KeySelectorRef(request.selector.key, false, 1));
		request.reply.send(reply);
	}
}

Future<Void> serveGetKeyValues(FutureStream<GetKeyValuesRequest> requests) {
	while (true) {
		GetKeyValuesRequest request = co_await requests;
		GetKeyValuesReply reply;
		for (const std::string key : {"a", "b", "c"}) {
			if (reply.data.size() >= std::abs(request.limit)) break;
			reply.data.push_back(reply.arena, KeyValueRef(StringRef(reply.arena, StringRef(key)),
			                                              StringRef(reply.arena, valueOf(StringRef(key)).get())));
		}
		reply.version = request.version;
		reply.more = reply.data.size() < 3;
		request.reply.send(reply);
	}
}

// Each pair's secondary read is the point read of the pair's value.
Future<Void> serveMapped(FutureStream<GetMappedKeyValuesRequest> requests) {
	while (true) {
		GetMappedKeyValuesRequest request = co_await requests;
		GetMappedKeyValuesReply reply;
		const KeyValueRef pair("a"_sr, "b"_sr);
		reply.data.push_back(reply.arena, MappedEntryRef(pair, MappedPointReadRef{"b"_sr, Optional<ValueRef>("2"_sr)}));
		reply.version = request.version;
		request.reply.send(reply);
	}
}

Future<Void> serveWaitMetrics(FutureStream<WaitMetricsRequest> requests) {
	while (true) {
		WaitMetricsRequest request = co_await requests;
		StorageMetrics metrics;
		metrics.bytes = fakeStorageBytes;
		request.reply.send(metrics);
	}
}

// A watch fires shortly after it arrives, one version past the one it was set at.
Future<Void> fireWatch(WatchValueRequest request) {
	co_await delay(0.01);
	WatchValueReply reply;
	reply.version = request.version + 1;
	request.reply.send(reply);
	co_return Void();
}

Future<Void> serveWatches(FutureStream<WatchValueRequest> requests) {
	std::vector<Future<Void>> pending;
	while (true) {
		WatchValueRequest request = co_await requests;
		pending.push_back(fireWatch(std::move(request)));
	}
}

Future<Void> serveInterface(FutureStream<StorageInterfaceRequest> requests, const StorageServerInterface* ssi) {
	while (true) {
		StorageInterfaceRequest request = co_await requests;
		request.reply.send(*ssi);
	}
}

Future<Void> serveRefusals(FutureStream<RefusalCountRequest> requests, const TraceEventCapture* capture) {
	while (true) {
		RefusalCountRequest request = co_await requests;
		int32_t count = 0;
		for (const TraceFieldList& event : capture->eventsOfType("UnauthorizedAccessPrevented"))
			count += TraceEventCapture::field(event, "RequestType") == "15GetValueRequest";
		request.reply.send(count);
	}
}

Future<Void> serve(uint16_t port) {
	const NetworkAddress address(IPAddress(0x7F000001), port, true, false);
	Future<Void> listener = FlowTransport::transport().bind(address, address);
	TraceEventCapture capture;
	StorageServerInterface ssi;
	ssi.acceptingRequests = true;
	ssi.initEndpoints();
	RequestStream<StorageInterfaceRequest, true> interfaceStream;
	RequestStream<RefusalCountRequest, true> refusalStream;
	interfaceStream.makeWellKnownEndpoint(WLTOKEN_STORAGE_INTERFACE);
	refusalStream.makeWellKnownEndpoint(WLTOKEN_STORAGE_REFUSALS);
	std::vector<Future<Void>> actors;
	actors.push_back(serveGetValue(ssi.getValue.getFuture()));
	actors.push_back(serveGetKey(ssi.getKey.getFuture()));
	actors.push_back(serveGetKeyValues(ssi.getKeyValues.getFuture()));
	actors.push_back(serveMapped(ssi.getMappedKeyValues.getFuture()));
	actors.push_back(serveWaitMetrics(ssi.waitMetrics.getFuture()));
	actors.push_back(serveWatches(ssi.watchValue.getFuture()));
	actors.push_back(serveInterface(interfaceStream.getFuture(), &ssi));
	actors.push_back(serveRefusals(refusalStream.getFuture(), &capture));
	std::printf("PORT %u\n", unsigned(FlowTransport::transport().getLocalAddress().port));
	std::fflush(stdout);
	co_await listener;
	co_return Void();
}

} // namespace

int runStorageServerFake(uint16_t port, bool untrusted) {
	g_network = newNet2();
	TraceEvent::setNetworkThread();
	Optional<std::vector<AllowListEntry>> allowList;
	// Trusts only a subnet no test peer is in.
	if (untrusted) allowList = std::vector<AllowListEntry>{{IPAddress(0x0A000000), IPAddress(0xFF000000)}};
	FlowTransport::createInstance(false, 1, WLTOKEN_STORAGE_REFUSALS + 1, allowList);
	Future<Void> serving = serve(port);
	g_network->runLoop();
	return 0;
}
