// Hostname: a coordinator or endpoint named "host:port" or "host:port:tls" instead of a numeric
// address; the test that tells it from a numeric address, its parser and text form, and its
// resolution once (asynchronously or blocking) or until it succeeds.
#pragma once

#include <compare>
#include <string>

#include "flow/actor/Future.h"
#include "flow/net/NetworkAddress.h"
#include "flow/util/Optional.h"
#include "flow/trace/Traceable.h"

struct Hostname {
	std::string host;
	std::string service;
	bool isTLS = false;

	Hostname() = default;
	Hostname(std::string host, std::string service, bool isTLS)
	    : host(std::move(host)), service(std::move(service)), isTLS(isTLS) {}

	// Whole-text match of the host-name grammar that is not a numeric IPv4 address with a port.
	static bool isHostname(const std::string& text);
	// Throws connection_string_invalid for empty text or text that is not a host name.
	static Hostname parse(const std::string& text);
	std::string toString() const;

	// One resolution through the network's DNS cache; absent when the name does not resolve. The
	// actor refers to this object, which must outlive the future.
	Future<Optional<NetworkAddress>> resolve();
	Optional<NetworkAddress> resolveBlocking();
	// Retries after HOSTNAME_RESOLVE_INIT_INTERVAL, doubling up to HOSTNAME_RESOLVE_MAX_INTERVAL,
	// until an address is found.
	Future<NetworkAddress> resolveWithRetry();

	// Plain before TLS, then by host, then by service.
	auto operator<=>(const Hostname& other) const {
		return std::tie(isTLS, host, service) <=> std::tie(other.isTLS, other.host, other.service);
	}
	bool operator==(const Hostname& other) const = default;
};

template <>
struct Traceable<Hostname> {
	static constexpr bool value = true;
	static std::string toString(const Hostname& hostname) { return hostname.toString(); }
};
