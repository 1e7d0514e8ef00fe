// For tests that resolve host names: a resolver with a fixed table of answers (no DNS), which can
// fail its first lookups and records when each lookup happened, and the scope that installs it as
// the network's connections.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "flow/actor/Error.h"
#include "flow/net/INetworkConnections.h"
#include "flow/net/Network.h"
#include "flow/util/NonCopyable.h"

class FixedResolver final : public INetworkConnections {
public:
	// "host:service" -> addresses.
	std::map<std::string, std::vector<NetworkAddress>> known;
	int failuresLeft = 0;
	std::vector<double> lookupTimes;

	Future<std::vector<NetworkAddress>> resolveTCPEndpointUncached(const std::string& host,
	                                                               const std::string& service) override {
		try {
			return resolveTCPEndpointBlockingUncached(host, service);
		} catch (Error& e) {
			return e;
		}
	}
	std::vector<NetworkAddress> resolveTCPEndpointBlockingUncached(const std::string& host,
	                                                               const std::string& service) override {
		lookupTimes.push_back(now());
		auto it = known.find(host + ":" + service);
		if (failuresLeft > 0 || it == known.end()) {
			--failuresLeft;
			throw lookup_failed();
		}
		return it->second;
	}
};

class ResolverScope : NonCopyable {
public:
	explicit ResolverScope(INetworkConnections* resolver) : saved(g_networkConnections) {
		g_networkConnections = resolver;
	}
	~ResolverScope() { g_networkConnections = saved; }

private:
	INetworkConnections* saved;
};
