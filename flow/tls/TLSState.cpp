// Setting a network's TLS up: loading the configuration, the shared context and policy, the
// handshake pool, and the TLS connect and listen that use them.
#include "flow/tls/TLSState.h"

#include <malloc.h>

#include "flow/actor/Actor.h"
#include "flow/knobs/FlowKnobs.h"
#include "flow/net/Net2Listener.h"
#include "flow/tls/TLSCertificateReload.h"
#include "flow/tls/TLSConnection.h"
#include "flow/tls/TLSListener.h"
#include "flow/trace/Trace.h"

namespace N2 {

namespace {

std::string joined(const std::vector<std::string>& rules) {
	std::string text;
	for (const std::string& rule : rules)
		text += (text.empty() ? "" : "|") + rule;
	return text;
}

} // namespace

TLSState::TLSState(boost::asio::io_service& service, NetworkMetrics& metrics, const TLSConfig& config)
    : service(service),
      metrics(metrics),
      tlsConfig(config),
      tlsContextVar(makeTLSContext()),
      tlsHandshakeLock(FLOW_KNOBS->TLS_HANDSHAKE_LIMIT) {}

std::function<void()> TLSState::policyFailureCallback() {
	// Runs on handshake threads too: only the atomic count is touched there.
	return [this] { policyFailureCount.fetch_add(1); };
}

void TLSState::loadContextAndPolicy() {
	TLSContextRef context = makeTLSContext();
	LoadedTLSConfig loaded = tlsConfig.loadSync();
	TraceEvent("Net2TLSConfig")
	    .detail("CAPath", tlsConfig.getCAPathSync())
	    .detail("CertificatePath", tlsConfig.getCertificatePathSync())
	    .detail("KeyPath", tlsConfig.getKeyPathSync())
	    .detail("HasPassword", !loaded.getPassword().empty())
	    .detail("VerifyPeers", joined(loaded.getVerifyPeers()));
	ConfigureSSLContext(loaded, *context);
	currentTlsPolicy = makeReference<TLSPolicy>(loaded, policyFailureCallback());
	tlsContextVar.set(context);
}

void TLSState::growHandshakePool(int wanted) {
	if (handshakeThreadCount >= wanted) return;
	if (!handshakePool) {
		if (mallopt(M_ARENA_MAX, FLOW_KNOBS->TLS_MALLOC_ARENA_MAX) != 1)
			TraceEvent(SevWarn, "TLSMallocSetMaxArenasFailure").detail("MaxArenas", FLOW_KNOBS->TLS_MALLOC_ARENA_MAX);
		handshakePool = createThreadPool(FLOW_KNOBS->TLS_HANDSHAKE_THREAD_STACKSIZE, 10);
	}
	for (; handshakeThreadCount < wanted; ++handshakeThreadCount)
		handshakePool->addThread(new SSLHandshakerThread(), "qvn-ssl-connect");
}

void TLSState::initTLS(INetwork::ETLSInitState target) {
	if (tlsInitState >= target) return;
	if (tlsInitState == INetwork::ETLSInitState::NONE) {
		try {
			loadContextAndPolicy();
		} catch (const Error& e) {
			TraceEvent("Net2TLSInitError").error(e);
		}
		certificateReloader =
		    reloadCertificatesOnChange(tlsConfig, policyFailureCallback(), &tlsContextVar, &currentTlsPolicy);
	}
	if (target == INetwork::ETLSInitState::CONNECT)
		growHandshakePool(FLOW_KNOBS->TLS_CLIENT_HANDSHAKE_THREADS);
	else if (target == INetwork::ETLSInitState::LISTEN)
		growHandshakePool(FLOW_KNOBS->TLS_SERVER_HANDSHAKE_THREADS);
	tlsInitState = target;
}

Future<Reference<IConnection>> TLSState::connect(NetworkAddress to) {
	initTLS(INetwork::ETLSInitState::CONNECT);
	// Without a policy no peer could be judged: refuse rather than trust anyone.
	if (!currentTlsPolicy) return tls_error();
	return SSLConnection::connect(Reference<TLSState>::addRef(this), to);
}

Reference<IListener> TLSState::listen(NetworkAddress localAddress) {
	initTLS(INetwork::ETLSInitState::LISTEN);
	return listenOrThrow([&] {
		if (!currentTlsPolicy) throw tls_error();
		return Reference<IListener>(new SSLListener(Reference<TLSState>::addRef(this), localAddress));
	});
}

} // namespace N2
