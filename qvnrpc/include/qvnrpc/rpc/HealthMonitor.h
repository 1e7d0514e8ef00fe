// HealthMonitor: per remote address, how many connections to it closed failing within the recent
// window (HEALTH_MONITOR_CLIENT_REQUEST_INTERVAL_SECS). The connection keeper records failed
// closes here and marks an address failed while it closes too many. Network thread only.
#pragma once

#include <cstdint>
#include <deque>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "flow/net/NetworkAddress.h"
#include "qvnrpc/rpc/NetworkAddressHash.h"

class HealthMonitor {
public:
	using AddressSet = std::unordered_set<NetworkAddress, NetworkAddressHash>;

	void recordClosedConnection(const NetworkAddress& address);
	// More than HEALTH_MONITOR_CONNECTION_MAX_CLOSED closes within the window.
	bool hasTooManyClosedConnections(const NetworkAddress& address);
	int32_t closedConnectionCount(const NetworkAddress& address);
	AddressSet recentlyClosedAddresses();
	// Drops the records older than the window, oldest first, across all addresses.
	void dropExpiredRecords();

private:
	std::deque<std::pair<double, NetworkAddress>> closedHistory;
	// Never holds 0: an address whose last record expires is erased.
	std::unordered_map<NetworkAddress, int32_t, NetworkAddressHash> closedCounts;
};
