// Conversions between NetworkAddress and Boost.Asio endpoints, shared by every socket of the
// network.
#pragma once

#include <boost/asio/ip/address.hpp>

#include "flow/net/NetworkAddress.h"

boost::asio::ip::address toAsioAddress(const IPAddress& ip);
IPAddress fromAsioAddress(const boost::asio::ip::address& address);

// An AF_INET or AF_INET6 endpoint (flow information and scope id 0) of the address's IP and port.
template <class Endpoint>
Endpoint toEndpoint(const NetworkAddress& address) {
	return Endpoint(toAsioAddress(address.ip), address.port);
}

// The endpoint's IP and port with the given flags, fromHostname false.
template <class Endpoint>
NetworkAddress fromEndpoint(const Endpoint& endpoint, bool isPublic, bool isTLS = false) {
	return NetworkAddress(fromAsioAddress(endpoint.address()), endpoint.port(), isPublic, isTLS);
}
