// INetworkConnections: the process's factory of connections, listeners and UDP sockets and its
// entry to name resolution (the cached forms answer from dnsCache when
// ENABLE_COORDINATOR_DNS_CACHE is set), with the rule that picks one address of a resolver result
// and the connect by host name built on them. The network object implements the rest.
#pragma once

#include <string>
#include <vector>

#include "flow/net/DNSCache.h"
#include "flow/actor/Future.h"
#include "flow/net/IConnection.h"
#include "flow/net/NetworkAddress.h"

class INetworkConnections {
public:
	// A connection object that makes no sockets (a resolver stand-in) refuses these with
	// operation_failed.
	virtual Future<Reference<IConnection>> connect(NetworkAddress toAddress);
	// The same; the simulator routes addresses outside the simulation through it.
	virtual Future<Reference<IConnection>> connectExternal(NetworkAddress toAddress);
	// Connected to `toAddress`, of its family.
	virtual Future<Reference<IUDPSocket>> createUDPSocket(NetworkAddress toAddress);
	// Unconnected.
	virtual Future<Reference<IUDPSocket>> createUDPSocket(bool isV6);
	// Throws address_in_use, invalid_local_address or bind_failed.
	virtual Reference<IListener> listen(NetworkAddress localAddress);

	// Through the resolver, never the cache. Dropping the future cancels the lookup.
	virtual Future<std::vector<NetworkAddress>> resolveTCPEndpointUncached(const std::string& host,
	                                                                       const std::string& service) = 0;
	// Synchronously on the calling thread; lookup_failed when nothing is found.
	virtual std::vector<NetworkAddress> resolveTCPEndpointBlockingUncached(const std::string& host,
	                                                                       const std::string& service) = 0;

	Future<std::vector<NetworkAddress>> resolveTCPEndpoint(const std::string& host, const std::string& service);
	std::vector<NetworkAddress> resolveTCPEndpointBlocking(const std::string& host, const std::string& service);
	// Forgets the cached resolution of host:service, so that the next one asks the resolver again.
	void removeCachedDNS(const std::string& host, const std::string& service) { dnsCache.remove(host, service); }

	// Resolves (never from the cache), picks one address, marks it as from a host name (and TLS
	// when asked) and connects through connectExternal.
	Future<Reference<IConnection>> connect(const std::string& host, const std::string& service, bool isTLS = false);

	// IPv6 unless RESOLVE_PREFER_IPV4_ADDR and an IPv4 address is present; uniform within the kind.
	static NetworkAddress pickOneAddress(const std::vector<NetworkAddress>& addresses);

	DNSCache dnsCache;

protected:
	~INetworkConnections() = default;
};

// The network's connections; null until a network publishes its own.
extern INetworkConnections* g_networkConnections;
