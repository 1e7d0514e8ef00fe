// DNSCache: the last resolution of each host:service pair, so that a resolution can be answered
// without the resolver, with a one-line text form ("host:service,addr,addr;host2:...").
// No lock of its own: its network object uses it on the network thread.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "flow/net/NetworkAddress.h"
#include "flow/util/Optional.h"

class DNSCache {
public:
	Optional<std::vector<NetworkAddress>> find(const std::string& host, const std::string& service) const;
	void add(const std::string& host, const std::string& service, const std::vector<NetworkAddress>& addresses);
	void remove(const std::string& host, const std::string& service);
	void clear() { entries.clear(); }

	std::string toString() const;
	// Throws connection_string_invalid for a malformed address.
	static DNSCache parseFromString(const std::string& text);

private:
	static std::string keyOf(const std::string& host, const std::string& service) { return host + ":" + service; }

	std::map<std::string, std::vector<NetworkAddress>> entries;
};
