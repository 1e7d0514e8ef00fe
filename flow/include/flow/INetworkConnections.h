// INetworkConnections: the process's factory of connections and entry to name resolution. This
// header holds its resolution operations (the cached forms answer from dnsCache when
// ENABLE_COORDINATOR_DNS_CACHE is set) and the rule that picks one address of a resolver result;
// the network object implements the uncached lookups.
#pragma once

#include <string>
#include <vector>

#include "flow/DNSCache.h"
#include "flow/Future.h"
#include "flow/NetworkAddress.h"

class INetworkConnections {
public:
	// Through the resolver, never the cache. Dropping the future cancels the lookup.
	virtual Future<std::vector<NetworkAddress>> resolveTCPEndpointUncached(const std::string& host,
	                                                                       const std::string& service) = 0;
	// Synchronously on the calling thread; lookup_failed when nothing is found.
	virtual std::vector<NetworkAddress> resolveTCPEndpointBlockingUncached(const std::string& host,
	                                                                       const std::string& service) = 0;

	Future<std::vector<NetworkAddress>> resolveTCPEndpoint(const std::string& host, const std::string& service);
	std::vector<NetworkAddress> resolveTCPEndpointBlocking(const std::string& host, const std::string& service);

	// IPv6 unless RESOLVE_PREFER_IPV4_ADDR and an IPv4 address is present; uniform within the kind.
	static NetworkAddress pickOneAddress(const std::vector<NetworkAddress>& addresses);

	DNSCache dnsCache;

protected:
	~INetworkConnections() = default;
};

// The network's connections; null until a network publishes its own.
extern INetworkConnections* g_networkConnections;
