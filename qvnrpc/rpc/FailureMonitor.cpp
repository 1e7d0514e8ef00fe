// SimpleFailureMonitor: address states, permanent endpoint failures and the maps that wake their
// waiters; and the waits built on any IFailureMonitor (state equality, sustained failure).
#include "qvnrpc/rpc/FailureMonitor.h"

#include <algorithm>
#include <limits>

#include "flow/actor/Actor.h"
#include "flow/actor/Choose.h"
#include "flow/knobs/FlowKnobs.h"
#include "flow/net/Network.h"
#include "flow/trace/Trace.h"
#include "qvnrpc/transport/Endpoint.h"
#include "qvnrpc/transport/FlowTransport.h"

namespace {

std::string tokenHex(const UID& token) {
	return token.shortString();
}

Future<Void> waitForStateEqual(IFailureMonitor* monitor, Endpoint endpoint, FailureStatus status) {
	while (true) {
		// Taken before the state is read, so no change in between is missed.
		Future<Void> change = monitor->onEndpointStateChange(endpoint);
		if (monitor->endpointState(endpoint) == status) co_return Void();
		co_await change;
	}
}

Future<Void> waitForContinuousFailure(IFailureMonitor* monitor, Endpoint endpoint, double sustainedFailureDuration,
                                      double slope) {
	const double startTime = now();
	while (true) {
		co_await monitor->onStateEqual(endpoint, FailureStatus());
		if (monitor->isPermanentlyFailed(endpoint)) co_return Void();
		double wait = (sustainedFailureDuration + slope * (now() - startTime)) / (1.0 - slope);
		// No failure-monitoring update can come sooner than a request interval.
		if (wait < std::min(FLOW_KNOBS->SERVER_REQUEST_INTERVAL, FLOW_KNOBS->CLIENT_REQUEST_INTERVAL)) wait = 0;
		Future<Void> back = monitor->onStateEqual(endpoint, FailureStatus::available());
		if (back.isReady()) continue;
		Future<Void> sustained = delay(wait, TaskPriority::DefaultDelay);
		auto fired = co_await choose(back, sustained);
		if (fired.index() == 1) co_return Void();
	}
}

} // namespace

Future<Void> IFailureMonitor::onStateEqual(const Endpoint& endpoint, FailureStatus status) {
	if (endpointState(endpoint) == status) return Void();
	return waitForStateEqual(this, endpoint, status);
}

Future<Void> IFailureMonitor::onSustainedFailure(const Endpoint& endpoint, double sustainedFailureDuration,
                                                 double slope) {
	UNSTOPPABLE_ASSERT(slope < 1.0);
	return waitForContinuousFailure(this, endpoint, sustainedFailureDuration, slope);
}

IFailureMonitor& IFailureMonitor::failureMonitor() {
	return *static_cast<IFailureMonitor*>(g_network->getGlobal(GlobalFailureMonitor));
}

SimpleFailureMonitor::SimpleFailureMonitor() {
	const NetworkAddressList local = FlowTransport::getGlobalLocalAddresses();
	addressStates[local.address] = FailureStatus::available();
	if (local.secondaryAddress.present()) addressStates[local.secondaryAddress.get()] = FailureStatus::available();
}

SimpleFailureMonitor::EndpointKey SimpleFailureMonitor::keyOf(const Endpoint& endpoint) {
	return {endpoint.getPrimaryAddress(), endpoint.token};
}

FailureStatus SimpleFailureMonitor::endpointState(const Endpoint& endpoint) const {
	if (endpointFailures.contains(keyOf(endpoint))) return FailureStatus();
	return addressState(endpoint.getPrimaryAddress());
}

FailureStatus SimpleFailureMonitor::addressState(const NetworkAddress& address) const {
	auto i = addressStates.find(address);
	return i == addressStates.end() ? FailureStatus() : i->second;
}

void SimpleFailureMonitor::setAddressStatus(const NetworkAddress& address, const FailureStatus& status) {
	auto i = addressStates.find(address);
	if (i == addressStates.end()) {
		if (status.isFailed()) return;
		TraceEvent(SevInfo, "NotifyAddressHealthy").suppressRepeatsFor(1.0).detail("Address", address);
		addressStates.emplace(address, status);
	} else {
		const FailureStatus old = i->second;
		if (status.isFailed())
			addressStates.erase(i);
		else
			i->second = status;
		if (old == status) return;
		TraceEvent(SevInfo, status.isFailed() ? "NotifyAddressFailed" : "NotifyAddressHealthyPresent")
		    .suppressRepeatsFor(1.0)
		    .detail("Address", address);
	}
	signalAddressEndpoints(address);
}

void SimpleFailureMonitor::signalAddressEndpoints(const NetworkAddress& address) {
	constexpr uint64_t allOnes = std::numeric_limits<uint64_t>::max();
	endpointChanges.signalRange({address, UID()}, {address, UID(allOnes, allOnes)});
}

void SimpleFailureMonitor::recordFailure(const EndpointKey& key, EndpointFailureReason reason) {
	endpointFailures.try_emplace(key, reason);
}

void SimpleFailureMonitor::reportEndpointNotFound(const Endpoint& endpoint) {
	const NetworkAddress& address = endpoint.getPrimaryAddress();
	if (endpoint.token.first() == wellKnownTokenFirst) {
		TraceEvent(SevInfo, "WellKnownEndpointNotFound")
		    .suppressRepeatsFor(1.0)
		    .detail("Address", address)
		    .detail("TokenFirst", endpoint.token.first())
		    .detail("TokenSecond", endpoint.token.second());
		return;
	}
	TraceEvent(SevInfo, "EndpointNotFound")
	    .suppressRepeatsFor(1.0)
	    .detail("Address", address)
	    .detail("Token", tokenHex(endpoint.token));
	if (address.isPublic()) {
		if (endpointFailures.size() > maxRecordedEndpoints) {
			TraceEvent(SevWarnAlways, "TooManyFailedEndpoints").suppressRepeatsFor(1.0);
			endpointFailures.clear();
		}
		recordFailure(keyOf(endpoint), EndpointFailureReason::NotFound);
	}
	endpointChanges.signalKey(keyOf(endpoint));
}

void SimpleFailureMonitor::reportUnauthorizedEndpoint(const Endpoint& endpoint) {
	TraceEvent(g_network->isSimulated() ? SevWarnAlways : SevError, "TriedAccessPrivateEndpoint")
	    .suppressRepeatsFor(1.0)
	    .detail("Address", endpoint.getPrimaryAddress())
	    .detail("Token", tokenHex(endpoint.token));
	recordFailure(keyOf(endpoint), EndpointFailureReason::Unauthorized);
	endpointChanges.signalKey(keyOf(endpoint));
}

Future<Void> SimpleFailureMonitor::onEndpointStateChange(const Endpoint& endpoint) {
	if (endpointFailures.contains(keyOf(endpoint))) return Never();
	return endpointChanges.changeFuture(keyOf(endpoint));
}

Future<Void> SimpleFailureMonitor::onEndpointLost(const Endpoint& endpoint) {
	const bool addressFailed = addressState(endpoint.getPrimaryAddress()).isFailed();
	if (addressFailed || endpointFailures.contains(keyOf(endpoint))) {
		TraceEvent event(SevInfo, "AlreadyDisconnected");
		event.suppressRepeatsFor(endpoint.token.first() == wellKnownTokenFirst ? 5.0 : 0.1)
		    .detail("Addr", endpoint.getPrimaryAddress())
		    .detail("Reason", addressFailed ? "Disconnected" : "EndpointFailed")
		    .detail("Tok", tokenHex(endpoint.token));
		event.log();
		return Void();
	}
	return endpointChanges.changeFuture(keyOf(endpoint));
}

Future<Void> SimpleFailureMonitor::onAddressDisconnect(const NetworkAddress& address) {
	return disconnectSignals.changeFuture(address);
}

bool SimpleFailureMonitor::isOnlyEndpointFailed(const Endpoint& endpoint) const {
	if (!endpointFailures.contains(keyOf(endpoint))) return false;
	auto i = addressStates.find(endpoint.getPrimaryAddress());
	return i == addressStates.end() || !i->second.isFailed();
}

bool SimpleFailureMonitor::isPermanentlyFailed(const Endpoint& endpoint) const {
	return endpointFailures.contains(keyOf(endpoint));
}

bool SimpleFailureMonitor::isKnownUnauthorized(const Endpoint& endpoint) const {
	auto i = endpointFailures.find(keyOf(endpoint));
	return i != endpointFailures.end() && i->second == EndpointFailureReason::Unauthorized;
}

void SimpleFailureMonitor::reportDisconnect(const NetworkAddress& address) {
	signalAddressEndpoints(address);
	disconnectSignals.signalKey(address);
}

void SimpleFailureMonitor::clearStates() {
	addressStates.clear();
	endpointFailures.clear();
	endpointChanges.clearUnwatched();
}
