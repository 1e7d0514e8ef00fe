// N2::TLSState: the TLS side of a network: its configuration, the shared TLS context and
// peer-verification policy, the certificate reload, the handshake thread pool, the handshake lock
// and the failure memory. The network owns one; a test may make its own to run TLS pairs with
// configurations of their own. Network thread only, except the policy-failure count.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include <boost/asio/io_service.hpp>

#include "flow/actor/AsyncVar.h"
#include "flow/actor/FlowLock.h"
#include "flow/net/IConnection.h"
#include "flow/platform/IThreadPool.h"
#include "flow/net/Network.h"
#include "flow/metrics/NetworkMetrics.h"
#include "flow/tls/TLSConfig.h"
#include "flow/tls/TLSContext.h"
#include "flow/tls/TLSHandshakeThrottle.h"
#include "flow/tls/TLSPolicy.h"

namespace N2 {

class TLSState : NonCopyable, public ThreadUnsafeReferenceCounted<TLSState> {
public:
	TLSState(boost::asio::io_service& service, NetworkMetrics& metrics, const TLSConfig& config);

	// Loads the configuration the first time (a failure is traced as "Net2TLSInitError" and
	// leaves no policy), starts the certificate reload, and grows the handshake pool to the
	// thread count of CONNECT or LISTEN. States only increase.
	void initTLS(INetwork::ETLSInitState target);

	// Outgoing TLS connection to `to` (its handshake is the caller's connectHandshake). Fails
	// with tls_error while there is no policy.
	Future<Reference<IConnection>> connect(NetworkAddress to);
	// TLS listener; throws tls_error while there is no policy, else as a plain listen.
	Reference<IListener> listen(NetworkAddress localAddress);

	// The policy-failure callback of every policy: safe on handshake threads.
	std::function<void()> policyFailureCallback();
	int64_t policyFailures() const { return policyFailureCount.load(); }
	// Publishes the failures counted on any thread into the network's counter.
	void publishPolicyFailures() { metrics.countTLSPolicyFailures = policyFailureCount.load(); }

	boost::asio::io_service& service;
	NetworkMetrics& metrics;
	TLSConfig tlsConfig;
	AsyncVar<TLSContextRef> tlsContextVar;
	Reference<TLSPolicy> currentTlsPolicy;
	Future<Void> certificateReloader;
	INetwork::ETLSInitState tlsInitState = INetwork::ETLSInitState::NONE;
	Reference<IThreadPool> handshakePool;
	int handshakeThreadCount = 0;
	int poolHandshakesInFlight = 0;
	FlowLock tlsHandshakeLock;
	TLSHandshakeThrottle tlsThrottleTable;

private:
	void loadContextAndPolicy();
	void growHandshakePool(int wanted);

	std::atomic<int64_t> policyFailureCount{0};
};

} // namespace N2
