// The network's resolution operations on the local resolver: the asynchronous form fills the DNS
// cache and drops ::1, the blocking form keeps every entry and never fills the cache, and a
// failure removes the key. Also the operations a real network refuses.
#include <string>
#include <vector>

#include "flow/actor/Actor.h"
#include "flow/knobs/FlowKnobs.h"
#include "flow/net/INetworkConnections.h"
#include "flow/net/Network.h"
#include "flow/knobs/ScopedFlowKnob.h"
#include "flow/trace/TraceEventCapture.h"
#include "flow/actor/UnitTest.h"

namespace {

const IPAddress localhost(0x7f000001);

bool holds(const std::vector<NetworkAddress>& addresses, const NetworkAddress& wanted) {
	for (const NetworkAddress& address : addresses)
		if (address == wanted && !address.fromHostname) return true;
	return false;
}

bool holdsV6Loopback(const std::vector<NetworkAddress>& addresses) {
	for (const NetworkAddress& address : addresses)
		if (address.ip == IPAddress::parse("::1").get()) return true;
	return false;
}

} // namespace

TEST_CASE("/flow/Net2/resolveTCPEndpoint") {
	INetworkConnections& net = *g_networkConnections;
	net.dnsCache.remove("localhost", "4500");
	std::vector<NetworkAddress> blocking = net.resolveTCPEndpointBlockingUncached("localhost", "4500");
	ASSERT(holds(blocking, NetworkAddress(localhost, 4500, false)));
	ASSERT(!net.dnsCache.find("localhost", "4500").present());

	Future<std::vector<NetworkAddress>> resolving = net.resolveTCPEndpointUncached("localhost", "4500");
	std::vector<NetworkAddress> resolved = co_await resolving;
	ASSERT(holds(resolved, NetworkAddress(localhost, 4500, false)));
	ASSERT(!holdsV6Loopback(resolved));
	ASSERT(net.dnsCache.find("localhost", "4500").get() == resolved);

	// With the knob on, the cached forms answer from the cache, even with a planted answer.
	std::vector<NetworkAddress> planted = {NetworkAddress(IPAddress(0x01020304), 9, false)};
	net.dnsCache.add("localhost", "4500", planted);
	{
		ScopedFlowKnob useCache(&FlowKnobs::ENABLE_COORDINATOR_DNS_CACHE, true);
		ASSERT(net.resolveTCPEndpointBlocking("localhost", "4500") == planted);
		Future<std::vector<NetworkAddress>> cached = net.resolveTCPEndpoint("localhost", "4500");
		ASSERT(cached.isReady() && cached.get() == planted);
	}
	// A retry by host name forgets the answer first.
	net.removeCachedDNS("localhost", "4500");
	ASSERT(!net.dnsCache.find("localhost", "4500").present());
	co_return Void();
}

TEST_CASE("/flow/Net2/resolveTCPEndpointFailure") {
	INetworkConnections& net = *g_networkConnections;
	const std::string badService = "no-such-service-name";
	std::vector<NetworkAddress> stale = {NetworkAddress(localhost, 1, false)};
	net.dnsCache.add("localhost", badService, stale);
	Future<std::vector<NetworkAddress>> resolving = net.resolveTCPEndpointUncached("localhost", badService);
	try {
		co_await resolving;
		ASSERT(false);
	} catch (...) {
		Error e = currentError();
		ASSERT_EQ(e.code(), error_code_lookup_failed);
	}
	ASSERT(!net.dnsCache.find("localhost", badService).present());

	net.dnsCache.add("localhost", badService, stale);
	try {
		net.resolveTCPEndpointBlockingUncached("localhost", badService);
		ASSERT(false);
	} catch (...) {
		Error e = currentError();
		ASSERT_EQ(e.code(), error_code_lookup_failed);
	}
	ASSERT(!net.dnsCache.find("localhost", badService).present());
	co_return Void();
}

TEST_CASE("/flow/Net2/connectByHostName") {
	Reference<IListener> listener = g_networkConnections->listen(NetworkAddress(localhost, 0));
	Future<Reference<IConnection>> accepted = listener->accept();
	Future<Reference<IConnection>> connected =
	    g_networkConnections->connect("127.0.0.1", std::to_string(listener->getListenAddress().port));
	Reference<IConnection> client = co_await connected;
	co_await accepted;
	ASSERT(client->getPeerAddress().fromHostname);
	co_return Void();
}

TEST_CASE("/flow/Net2/hostOwnsAddress") {
	// Through the INetwork every subsystem sees.
	INetwork* net = g_network;
	// (address, owned)
	const std::vector<std::pair<NetworkAddress, bool>> cases = {
	    {NetworkAddress(localhost, 4500), true},
	    {NetworkAddress(IPAddress(0xc0000201), 4500), false}, // 192.0.2.1, a documentation address
	};
	for (const auto& [address, owned] : cases) {
		ASSERT_EQ(net->hostOwnsAddress(address), owned);
		// Asked again with another port: answered from the map, with no event.
		TraceEventCapture capture;
		NetworkAddress otherPort = address;
		otherPort.port = 1;
		ASSERT_EQ(net->hostOwnsAddress(otherPort), owned);
		ASSERT(capture.eventsOfType("AddressIsOnHost").empty());
	}
	int64_t free = -1, total = -1;
	net->getDiskBytes("/", free, total);
	ASSERT(total > 0 && free >= 0 && free <= total);
	co_return Void();
}
