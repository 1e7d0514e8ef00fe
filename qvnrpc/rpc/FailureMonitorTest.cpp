// SimpleFailureMonitor: address states and their waiters, the three kinds of not-found report,
// the overflow rule, disconnections, and the waits built on the monitor.
#include "qvnrpc/rpc/FailureMonitor.h"

#include "flow/actor/Actor.h"
#include "flow/net/Network.h"
#include "flow/trace/TraceEventCapture.h"
#include "flow/actor/UnitTest.h"
#include "qvnrpc/transport/Endpoint.h"

namespace {

NetworkAddress publicAddress(uint16_t port) {
	return NetworkAddress(IPAddress(0x0A000001), port);
}

Endpoint endpointAt(const NetworkAddress& address, UID token) {
	return Endpoint(NetworkAddressList{address, {}}, token);
}

// Endpoint waiters may be woken a turn late when the loop is busy.
Future<Void> settled() {
	for (int i = 0; i < 3; ++i)
		co_await delay(0);
	co_return Void();
}

} // namespace

TEST_CASE("/qvnrpc/FailureMonitor/addressStatus") {
	SimpleFailureMonitor monitor;
	const NetworkAddress a = publicAddress(4500);
	const Endpoint e = endpointAt(a, UID(2, 7));
	ASSERT(monitor.addressState(a).isFailed() && monitor.endpointState(e).isFailed());

	// Failed on an address without an entry: nothing traced, nobody woken.
	Future<Void> change = monitor.onEndpointStateChange(e);
	{
		TraceEventCapture capture;
		monitor.setAddressStatus(a, FailureStatus());
		ASSERT(capture.eventsOfType("NotifyAddressFailed").empty() &&
		       capture.eventsOfType("NotifyAddressHealthy").empty());
	}
	co_await settled();
	ASSERT(!change.isReady());

	// Available twice: the address's endpoint waiters are woken once.
	monitor.setAddressStatus(a, FailureStatus::available());
	co_await settled();
	ASSERT(change.isReady() && monitor.endpointState(e).isAvailable());
	change = monitor.onEndpointStateChange(e);
	monitor.setAddressStatus(a, FailureStatus::available());
	co_await settled();
	ASSERT(!change.isReady());

	// Waiters of another address stay asleep when this one fails.
	Future<Void> other = monitor.onEndpointStateChange(endpointAt(publicAddress(4501), UID(2, 7)));
	monitor.setAddressStatus(a, FailureStatus());
	co_await settled();
	ASSERT(change.isReady() && !other.isReady() && monitor.addressState(a).isFailed());
	co_return Void();
}

TEST_CASE("/qvnrpc/FailureMonitor/endpointNotFound") {
	SimpleFailureMonitor monitor;
	const NetworkAddress a = publicAddress(4500);
	monitor.setAddressStatus(a, FailureStatus::available());

	// Well-known: traced only; the state follows the address.
	const Endpoint wellKnown = endpointAt(a, wellKnownToken(WLTOKEN_PING_PACKET));
	monitor.reportEndpointNotFound(wellKnown);
	ASSERT(!monitor.isPermanentlyFailed(wellKnown) && monitor.endpointState(wellKnown).isAvailable());

	// At a private address: waiters woken, nothing recorded.
	NetworkAddress privateAddress = publicAddress(4502);
	privateAddress.flags |= NetworkAddress::FLAG_PRIVATE;
	const Endpoint privateEndpoint = endpointAt(privateAddress, UID(4, 1));
	Future<Void> woken = monitor.onEndpointStateChange(privateEndpoint);
	monitor.reportEndpointNotFound(privateEndpoint);
	co_await settled();
	ASSERT(woken.isReady() && !monitor.isPermanentlyFailed(privateEndpoint));

	// At a public address: failed for good although the address is available.
	const Endpoint gone = endpointAt(a, UID(6, 1));
	Future<Void> lost = monitor.onEndpointLost(gone);
	monitor.reportEndpointNotFound(gone);
	co_await settled();
	ASSERT(lost.isReady() && monitor.isPermanentlyFailed(gone) && monitor.isOnlyEndpointFailed(gone));
	ASSERT(monitor.endpointState(gone).isFailed() && !monitor.isKnownUnauthorized(gone));
	Future<Void> never = monitor.onEndpointStateChange(gone);
	Future<Void> back = monitor.onStateEqual(gone, FailureStatus::available());
	monitor.setAddressStatus(a, FailureStatus());
	monitor.setAddressStatus(a, FailureStatus::available());
	co_await settled();
	ASSERT(!never.isReady() && !back.isReady());
	ASSERT(monitor.onEndpointLost(gone).isReady());

	// Unauthorized first keeps its reason through a later not-found report.
	const Endpoint refused = endpointAt(a, UID(8, 1));
	monitor.reportUnauthorizedEndpoint(refused);
	monitor.reportEndpointNotFound(refused);
	ASSERT(monitor.isKnownUnauthorized(refused));
	co_return Void();
}

TEST_CASE("/qvnrpc/FailureMonitor/forgetAboveLimit") {
	SimpleFailureMonitor monitor;
	const NetworkAddress a = publicAddress(4500);
	for (uint64_t i = 0; i < SimpleFailureMonitor::maxRecordedEndpoints; ++i)
		monitor.reportEndpointNotFound(endpointAt(a, UID(2 * i + 2, 0)));
	ASSERT_EQ(monitor.permanentFailureCount(), SimpleFailureMonitor::maxRecordedEndpoints);
	// With exactly the limit recorded, the next report just adds one.
	const Endpoint again = endpointAt(a, UID(2, 0));
	monitor.reportEndpointNotFound(endpointAt(a, UID(1, 5)));
	ASSERT_EQ(monitor.permanentFailureCount(), SimpleFailureMonitor::maxRecordedEndpoints + 1);
	// Above it, any report (even of one already recorded) forgets everything first.
	monitor.reportEndpointNotFound(again);
	ASSERT_EQ(monitor.permanentFailureCount(), 1u);
	ASSERT(monitor.isPermanentlyFailed(again) && !monitor.isPermanentlyFailed(endpointAt(a, UID(4, 0))));
	co_return Void();
}

TEST_CASE("/qvnrpc/FailureMonitor/disconnect") {
	SimpleFailureMonitor monitor;
	const NetworkAddress a = publicAddress(4500);
	const Endpoint e = endpointAt(a, UID(2, 1));
	monitor.setAddressStatus(a, FailureStatus::available());
	Future<Void> lost = monitor.onEndpointLost(e);
	Future<Void> change = monitor.onEndpointStateChange(e);
	Future<Void> disconnected = monitor.onAddressDisconnect(a);
	monitor.reportDisconnect(a);
	co_await settled();
	ASSERT(lost.isReady() && change.isReady() && disconnected.isReady());
	ASSERT(monitor.addressState(a).isAvailable() && monitor.endpointState(e).isAvailable());

	// Already failed: lost at once.
	ASSERT(monitor.onEndpointLost(endpointAt(publicAddress(4599), UID(2, 1))).isReady());
	monitor.clearStates();
	ASSERT(monitor.addressState(a).isFailed());
	co_return Void();
}

TEST_CASE("/qvnrpc/FailureMonitor/waits") {
	SimpleFailureMonitor monitor;
	const NetworkAddress a = publicAddress(4500);
	const Endpoint e = endpointAt(a, UID(2, 1));
	ASSERT(monitor.onStateEqual(e, FailureStatus()).isReady());
	Future<Void> available = monitor.onStateEqual(e, FailureStatus::available());
	ASSERT(!available.isReady());
	monitor.setAddressStatus(a, FailureStatus::available());
	co_await available;

	// A computed wait below the request interval counts as none: one zero delay.
	monitor.setAddressStatus(a, FailureStatus());
	co_await monitor.onSustainedFailure(e, 0, 0);
	co_await monitor.onSustainedFailure(e, 0.5, 0.3);

	// Coming back before the sustained time restarts the wait.
	monitor.setAddressStatus(a, FailureStatus::available());
	Future<Void> sustained = monitor.onSustainedFailure(e, 100, 0);
	ASSERT(!sustained.isReady());

	int refused = 0;
	try {
		monitor.onSustainedFailure(e, 1, 1.0);
	} catch (...) {
		Error err = currentError();
		refused = err.code();
	}
	ASSERT_EQ(refused, error_code_internal_error);
	co_return Void();
}
