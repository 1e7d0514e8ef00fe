// The network's connection operations: TCP and TLS connects and listeners, UDP sockets, and TCP
// endpoint resolution through the reactor (asynchronous, filling the DNS cache) or on the calling
// thread.
#include "flow/net/Net2.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>

#include "flow/actor/Actor.h"
#include "flow/actor/GenericActors.h"
#include "flow/net/Net2Connection.h"
#include "flow/net/Net2Listener.h"
#include "flow/net/Net2UDPSocket.h"
#include "flow/net/SocketAddress.h"
#include "flow/platform/SystemStats.h"
#include "flow/tls/TLSState.h"
#include "flow/trace/Trace.h"

namespace N2 {

namespace {

// Past this many answers the next new address empties the map.
constexpr size_t maxAddressOnHostAnswers = 50000;

using Resolver = boost::asio::ip::tcp::resolver;

// Every entry in the resolver's order, not public; the asynchronous path drops ::1, which a host
// without IPv6 may list but cannot reach.
std::vector<NetworkAddress> addressesOf(const Resolver::results_type& entries, bool keepV6Loopback) {
	std::vector<NetworkAddress> addresses;
	for (const auto& entry : entries) {
		const boost::asio::ip::tcp::endpoint& endpoint = entry.endpoint();
		if (!keepV6Loopback && endpoint.address().is_v6() && endpoint.address().to_v6().is_loopback()) continue;
		addresses.push_back(fromEndpoint(endpoint, false));
	}
	return addresses;
}

Future<std::vector<NetworkAddress>> resolveTCPEndpoint_impl(Net2* net, std::string host, std::string service) {
	Resolver resolver(net->getReactor().service());
	Promise<std::vector<NetworkAddress>> result;
	Future<std::vector<NetworkAddress>> answer = result.getFuture();
	resolver.async_resolve(host, service, Resolver::flags(),
	                       [result](const boost::system::error_code& ec, const Resolver::results_type& entries) {
		                       std::vector<NetworkAddress> addresses;
		                       if (!ec) addresses = addressesOf(entries, false);
		                       if (addresses.empty())
			                       result.sendError(lookup_failed());
		                       else
			                       result.send(addresses);
	                       });
	Future<Void> settled = ready(answer);
	co_await settled;
	resolver.cancel();
	if (answer.isError()) {
		if (answer.getError().code() == error_code_lookup_failed) net->dnsCache.remove(host, service);
		throw answer.getError();
	}
	net->dnsCache.add(host, service, answer.get());
	co_return answer.get();
}

} // namespace

Future<Reference<IConnection>> Net2::connect(NetworkAddress toAddress) {
	return connectExternal(toAddress);
}

void Net2::initTLS(ETLSInitState target) {
	tls->initTLS(target);
}

TLSConfig& Net2::getTLSConfig() {
	return tls->tlsConfig;
}

Future<Reference<IConnection>> Net2::connectExternal(NetworkAddress toAddress) {
	if (toAddress.isTLS()) return tls->connect(toAddress);
	return Connection::connect(&reactor.service(), &counters, toAddress);
}

Future<Reference<IUDPSocket>> Net2::createUDPSocket(NetworkAddress toAddress) {
	return UDPSocket::connect(&reactor.service(), &counters, toAddress, toAddress.ip.isV6());
}

Future<Reference<IUDPSocket>> Net2::createUDPSocket(bool isV6) {
	return UDPSocket::connect(&reactor.service(), &counters, Optional<NetworkAddress>(), isV6);
}

Reference<IListener> Net2::listen(NetworkAddress localAddress) {
	if (localAddress.isTLS()) return tls->listen(localAddress);
	return Listener::listen(reactor.service(), counters, localAddress);
}

Future<std::vector<NetworkAddress>> Net2::resolveTCPEndpointUncached(const std::string& host,
                                                                     const std::string& service) {
	return resolveTCPEndpoint_impl(this, host, service);
}

std::vector<NetworkAddress> Net2::resolveTCPEndpointBlockingUncached(const std::string& host,
                                                                     const std::string& service) {
	boost::system::error_code ec;
	Resolver resolver(reactor.service());
	std::vector<NetworkAddress> addresses;
	Resolver::results_type entries = resolver.resolve(host, service, Resolver::flags(), ec);
	if (!ec) addresses = addressesOf(entries, true);
	if (addresses.empty()) {
		dnsCache.remove(host, service);
		throw lookup_failed();
	}
	return addresses;
}

bool Net2::hostOwnsAddress(const NetworkAddress& address) {
	auto known = addressOnHostCache.find(address.ip);
	if (known != addressOnHostCache.end()) return known->second;
	if (addressOnHostCache.size() > maxAddressOnHostAnswers) addressOnHostCache.clear();
	bool owned = false;
	try {
		// A private service: the probe must never run the network's handlers.
		boost::asio::io_service probeService;
		boost::asio::ip::udp::socket probe(probeService);
		// Port 1: a UDP connect sends nothing, it only picks the route and the local address.
		probe.connect(boost::asio::ip::udp::endpoint(toAsioAddress(address.ip), 1));
		owned = fromAsioAddress(probe.local_endpoint().address()) == address.ip;
		probe.close();
		if (owned) TraceEvent("AddressIsOnHost").detail("Address", address);
	} catch (const boost::system::system_error& e) {
		TraceEvent(SevWarnAlways, "IsAddressOnHostError")
		    .detail("Address", address)
		    .detail("ErrDesc", e.code().message())
		    .detail("ErrCode", e.code().value());
		owned = false;
	}
	addressOnHostCache[address.ip] = owned;
	return owned;
}

void Net2::getDiskBytes(const std::string& directory, int64_t& free, int64_t& total) {
	::getDiskBytes(directory, free, total);
}

} // namespace N2
