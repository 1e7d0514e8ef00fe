// The process's record of which remote addresses and endpoints are known failed, with futures that
// fire when that may have changed. The transport feeds it (addresses available or failed, lost
// connections, endpoints a peer does not know or refuses); every request path consults it. One per
// process, a SimpleFailureMonitor made with the transport and kept as network global 0.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <utility>

#include "flow/actor/AsyncMap.h"
#include "flow/actor/Future.h"
#include "flow/net/NetworkAddress.h"
#include "flow/trace/Traceable.h"
#include "flow/util/UID.h"
#include "flow/util/Void.h"
#include "qvnrpc/rpc/NetworkAddressHash.h"

class Endpoint;

// A default status is failed; "available" is failed == false.
struct FailureStatus {
	bool failed = true;

	FailureStatus() = default;
	explicit FailureStatus(bool failed) : failed(failed) {}
	static FailureStatus available() { return FailureStatus(false); }

	bool isFailed() const { return failed; }
	bool isAvailable() const { return !failed; }
	bool operator==(const FailureStatus&) const = default;
};

template <>
struct Traceable<FailureStatus> {
	static constexpr bool value = true;
	static std::string toString(const FailureStatus& status) { return status.failed ? "FAILED" : "OK"; }
};

// Why an endpoint will never become available again.
enum class EndpointFailureReason : int32_t { NotFound = 0, Unauthorized = 1 };

class IFailureMonitor {
public:
	// Failed when the endpoint is recorded as permanently failed, else its primary address's state.
	virtual FailureStatus endpointState(const Endpoint& endpoint) const = 0;
	// An address without an entry counts as failed.
	virtual FailureStatus addressState(const NetworkAddress& address) const = 0;
	virtual void reportEndpointNotFound(const Endpoint& endpoint) = 0;
	virtual void reportUnauthorizedEndpoint(const Endpoint& endpoint) = 0;
	// Never fires for a permanently failed endpoint; may fire without a real change (callers re-read).
	virtual Future<Void> onEndpointStateChange(const Endpoint& endpoint) = 0;
	// Ready at once when the endpoint or its address is already failed; else fires when it may be lost.
	virtual Future<Void> onEndpointLost(const Endpoint& endpoint) = 0;
	// Fires at the next reportDisconnect of the address.
	virtual Future<Void> onAddressDisconnect(const NetworkAddress& address) = 0;
	virtual bool isOnlyEndpointFailed(const Endpoint& endpoint) const = 0;
	virtual bool isPermanentlyFailed(const Endpoint& endpoint) const = 0;
	virtual bool isKnownUnauthorized(const Endpoint& endpoint) const = 0;
	// A connection to the address closed: a request or reply may have been lost.
	virtual void reportDisconnect(const NetworkAddress& address) = 0;
	virtual void setAddressStatus(const NetworkAddress& address, const FailureStatus& status) = 0;

	// Ready when the endpoint's state equals `status`.
	Future<Void> onStateEqual(const Endpoint& endpoint, FailureStatus status);
	// Ready once the endpoint has stayed failed for sustainedFailureDuration plus `slope` times
	// the whole wait; `slope` must be below 1.
	Future<Void> onSustainedFailure(const Endpoint& endpoint, double sustainedFailureDuration, double slope);

	// The process's monitor (network global 0).
	static IFailureMonitor& failureMonitor();

protected:
	~IFailureMonitor() = default;
};

class SimpleFailureMonitor final : public IFailureMonitor {
public:
	// The transport's local addresses start available.
	SimpleFailureMonitor();

	FailureStatus endpointState(const Endpoint& endpoint) const override;
	FailureStatus addressState(const NetworkAddress& address) const override;
	void reportEndpointNotFound(const Endpoint& endpoint) override;
	void reportUnauthorizedEndpoint(const Endpoint& endpoint) override;
	Future<Void> onEndpointStateChange(const Endpoint& endpoint) override;
	Future<Void> onEndpointLost(const Endpoint& endpoint) override;
	Future<Void> onAddressDisconnect(const NetworkAddress& address) override;
	bool isOnlyEndpointFailed(const Endpoint& endpoint) const override;
	bool isPermanentlyFailed(const Endpoint& endpoint) const override;
	bool isKnownUnauthorized(const Endpoint& endpoint) const override;
	void reportDisconnect(const NetworkAddress& address) override;
	void setAddressStatus(const NetworkAddress& address, const FailureStatus& status) override;

	// Forgets every address and endpoint state and the endpoint waits nobody holds.
	void clearStates();

	// Recorded permanent failures; for tests of the overflow rule.
	size_t permanentFailureCount() const { return endpointFailures.size(); }

	// Above this many recorded endpoints the next not-found report forgets them all.
	static constexpr size_t maxRecordedEndpoints = 100000;

private:
	// An endpoint as the monitor keys it: primary address, then token (secondary addresses play no
	// part), so that all endpoints of one address are contiguous.
	using EndpointKey = std::pair<NetworkAddress, UID>;
	static EndpointKey keyOf(const Endpoint& endpoint);

	struct EndpointKeyHash {
		size_t operator()(const EndpointKey& key) const {
			return NetworkAddressHash()(key.first) ^ std::hash<UID>()(key.second);
		}
	};

	void signalAddressEndpoints(const NetworkAddress& address);
	void recordFailure(const EndpointKey& key, EndpointFailureReason reason);

	// Only addresses known available.
	std::unordered_map<NetworkAddress, FailureStatus, NetworkAddressHash> addressStates;
	YieldedAsyncMap<EndpointKey, bool> endpointChanges;
	AsyncMap<NetworkAddress, bool> disconnectSignals;
	std::unordered_map<EndpointKey, EndpointFailureReason, EndpointKeyHash> endpointFailures;
};
