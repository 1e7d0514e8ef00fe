// HealthMonitor: the too-many-closes threshold, expiry at the window's edge across addresses, and
// queries that leave no trace of an unknown address.
#include "qvnrpc/rpc/HealthMonitor.h"

#include "flow/actor/Actor.h"
#include "flow/knobs/FlowKnobs.h"
#include "flow/net/Network.h"
#include "flow/knobs/ScopedFlowKnob.h"
#include "flow/actor/UnitTest.h"

namespace {

NetworkAddress address(uint16_t port) {
	return NetworkAddress(IPAddress(0x7F000001), port);
}

} // namespace

TEST_CASE("/qvnrpc/HealthMonitor/threshold") {
	HealthMonitor monitor;
	const NetworkAddress a = address(1);
	for (int i = 0; i < 5; ++i)
		monitor.recordClosedConnection(a);
	ASSERT(!monitor.hasTooManyClosedConnections(a));
	monitor.recordClosedConnection(a);
	ASSERT(monitor.hasTooManyClosedConnections(a));
	ASSERT_EQ(monitor.closedConnectionCount(a), 6);

	// An address never recorded: false and 0, and still absent afterwards.
	const NetworkAddress unknown = address(2);
	ASSERT(!monitor.hasTooManyClosedConnections(unknown));
	ASSERT_EQ(monitor.closedConnectionCount(unknown), 0);
	ASSERT_EQ(monitor.recentlyClosedAddresses().size(), 1u);
	co_return Void();
}

TEST_CASE("/qvnrpc/HealthMonitor/expiry") {
	// A zero window: a record made this turn is exactly the window's age and stays; on any later
	// turn it is older and goes.
	ScopedFlowKnob<int> window(&FlowKnobs::HEALTH_MONITOR_CLIENT_REQUEST_INTERVAL_SECS, 0);
	HealthMonitor monitor;
	const NetworkAddress a = address(1), b = address(2);
	monitor.recordClosedConnection(a);
	monitor.recordClosedConnection(b);
	ASSERT_EQ(monitor.closedConnectionCount(a), 1);
	ASSERT_EQ(monitor.recentlyClosedAddresses().size(), 2u);

	const double recorded = now();
	while (now() == recorded)
		co_await delay(0.001);
	// A query about a drops b's expired record as well.
	ASSERT_EQ(monitor.closedConnectionCount(a), 0);
	monitor.recordClosedConnection(a);
	ASSERT(monitor.recentlyClosedAddresses() == HealthMonitor::AddressSet{a});
	co_return Void();
}
