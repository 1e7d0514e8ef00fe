// The cached resolution forms and the address choice shared by every network object.
#include "flow/INetworkConnections.h"

#include "flow/DeterministicRandom.h"
#include "flow/FlowKnobs.h"

INetworkConnections* g_networkConnections = nullptr;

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
	const std::vector<NetworkAddress>& pool =
	    !v4.empty() && FLOW_KNOBS->RESOLVE_PREFER_IPV4_ADDR ? v4 : !v6.empty() ? v6 : addresses;
	return pool[deterministicRandom()->uniformInt(0, int(pool.size()))];
}
