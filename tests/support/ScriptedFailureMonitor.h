// For unit tests of request paths: a failure monitor whose verdicts the test sets per endpoint
// token, installed as the process's monitor for the scope's life (the transport's own comes back
// afterwards). Endpoints not marked are available; marking or clearing one wakes every waiter.
#pragma once

#include <set>

#include "flow/actor/AsyncVar.h"
#include "flow/net/Network.h"
#include "flow/util/NonCopyable.h"
#include "qvnrpc/rpc/FailureMonitor.h"
#include "qvnrpc/transport/Endpoint.h"
#include "support/TestTransport.h"

class ScriptedFailureMonitor final : public IFailureMonitor, NonCopyable {
public:
	ScriptedFailureMonitor() {
		ensureTestTransport();
		saved = g_network->getGlobal(GlobalFailureMonitor);
		g_network->setGlobal(GlobalFailureMonitor, static_cast<IFailureMonitor*>(this));
	}
	~ScriptedFailureMonitor() { g_network->setGlobal(GlobalFailureMonitor, saved); }

	void setFailed(const Endpoint& endpoint, bool failed) {
		if (failed)
			failedTokens.insert(endpoint.token);
		else
			failedTokens.erase(endpoint.token);
		changed.trigger();
	}

	FailureStatus endpointState(const Endpoint& endpoint) const override {
		return FailureStatus(failedTokens.count(endpoint.token) > 0);
	}
	FailureStatus addressState(const NetworkAddress&) const override { return FailureStatus::available(); }
	void reportEndpointNotFound(const Endpoint& endpoint) override { setFailed(endpoint, true); }
	void reportUnauthorizedEndpoint(const Endpoint& endpoint) override { setFailed(endpoint, true); }
	Future<Void> onEndpointStateChange(const Endpoint&) override { return changed.onTrigger(); }
	Future<Void> onEndpointLost(const Endpoint& endpoint) override {
		if (endpointState(endpoint).isFailed()) return Void();
		return Never();
	}
	Future<Void> onAddressDisconnect(const NetworkAddress&) override { return Never(); }
	bool isOnlyEndpointFailed(const Endpoint& endpoint) const override { return endpointState(endpoint).isFailed(); }
	bool isPermanentlyFailed(const Endpoint&) const override { return false; }
	bool isKnownUnauthorized(const Endpoint&) const override { return false; }
	void reportDisconnect(const NetworkAddress&) override {}
	void setAddressStatus(const NetworkAddress&, const FailureStatus&) override {}

private:
	void* saved = nullptr;
	std::set<UID> failedTokens;
	AsyncTrigger changed;
};
