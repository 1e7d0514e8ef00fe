// HealthMonitor: closes are kept oldest first, so expiring them is a scan from the front that
// stops at the first record still inside the window.
#include "qvnrpc/rpc/HealthMonitor.h"

#include "flow/actor/Assert.h"
#include "flow/knobs/FlowKnobs.h"
#include "flow/net/Network.h"

void HealthMonitor::recordClosedConnection(const NetworkAddress& address) {
	dropExpiredRecords();
	closedHistory.emplace_back(now(), address);
	++closedCounts[address];
}

bool HealthMonitor::hasTooManyClosedConnections(const NetworkAddress& address) {
	return closedConnectionCount(address) > FLOW_KNOBS->HEALTH_MONITOR_CONNECTION_MAX_CLOSED;
}

int32_t HealthMonitor::closedConnectionCount(const NetworkAddress& address) {
	dropExpiredRecords();
	auto i = closedCounts.find(address);
	return i == closedCounts.end() ? 0 : i->second;
}

HealthMonitor::AddressSet HealthMonitor::recentlyClosedAddresses() {
	dropExpiredRecords();
	AddressSet addresses;
	for (const auto& [address, count] : closedCounts)
		addresses.insert(address);
	return addresses;
}

void HealthMonitor::dropExpiredRecords() {
	const double oldest = now() - FLOW_KNOBS->HEALTH_MONITOR_CLIENT_REQUEST_INTERVAL_SECS;
	while (!closedHistory.empty() && closedHistory.front().first < oldest) {
		auto count = closedCounts.find(closedHistory.front().second);
		ASSERT(count != closedCounts.end() && count->second > 0);
		if (count != closedCounts.end() && --count->second <= 0) closedCounts.erase(count);
		closedHistory.pop_front();
	}
}
