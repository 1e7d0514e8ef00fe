// The cached resolution forms and the address choice shared by every network object.
#include "flow/net/INetworkConnections.h"

#include "flow/actor/Actor.h"
#include "flow/actor/DeterministicRandom.h"
#include "flow/knobs/FlowKnobs.h"

INetworkConnections* g_networkConnections = nullptr;

namespace {

Future<Reference<IConnection>> connectToHost(INetworkConnections* connections, std::string host, std::string service,
                                             bool isTLS) {
	Future<std::vector<NetworkAddress>> resolved = connections->resolveTCPEndpointUncached(host, service);
	std::vector<NetworkAddress> addresses = co_await resolved;
	NetworkAddress address = INetworkConnections::pickOneAddress(addresses);
	address.fromHostname = true;
	if (isTLS) address.flags = NetworkAddress::FLAG_TLS;
	Future<Reference<IConnection>> connected = connections->connectExternal(address);
	co_return co_await connected;
}

} // namespace

Future<Reference<IConnection>> INetworkConnections::connect(NetworkAddress) {
	throw operation_failed();
}

Future<Reference<IConnection>> INetworkConnections::connectExternal(NetworkAddress) {
	throw operation_failed();
}

Future<Reference<IUDPSocket>> INetworkConnections::createUDPSocket(NetworkAddress) {
	throw operation_failed();
}

Future<Reference<IUDPSocket>> INetworkConnections::createUDPSocket(bool) {
	throw operation_failed();
}

Reference<IListener> INetworkConnections::listen(NetworkAddress) {
	throw operation_failed();
}

Future<Reference<IConnection>> INetworkConnections::connect(const std::string& host, const std::string& service,
                                                            bool isTLS) {
	return connectToHost(this, host, service, isTLS);
}

Future<std::vector<NetworkAddress>> INetworkConnections::resolveTCPEndpoint(const std::string& host,
                                                                            const std::string& service) {
	if (FLOW_KNOBS->ENABLE_COORDINATOR_DNS_CACHE) {
		Optional<std::vector<NetworkAddress>> cached = dnsCache.find(host, service);
		if (cached.present()) return Future<std::vector<NetworkAddress>>(cached.get());
	}
	return resolveTCPEndpointUncached(host, service);
}

std::vector<NetworkAddress> INetworkConnections::resolveTCPEndpointBlocking(const std::string& host,
                                                                            const std::string& service) {
	if (FLOW_KNOBS->ENABLE_COORDINATOR_DNS_CACHE) {
		Optional<std::vector<NetworkAddress>> cached = dnsCache.find(host, service);
		if (cached.present()) return cached.get();
	}
	return resolveTCPEndpointBlockingUncached(host, service);
}

NetworkAddress INetworkConnections::pickOneAddress(const std::vector<NetworkAddress>& addresses) {
	std::vector<NetworkAddress> v4, v6;
	for (const NetworkAddress& address : addresses)
		(address.ip.isV6() ? v6 : v4).push_back(address);
	const std::vector<NetworkAddress>& pool = !v4.empty() && FLOW_KNOBS->RESOLVE_PREFER_IPV4_ADDR ? v4
	                                          : !v6.empty()                                       ? v6
	                                                                                              : addresses;
	return pool[deterministicRandom()->uniformInt(0, int(pool.size()))];
}
