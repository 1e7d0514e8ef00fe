// initTLS: states only increase, the configuration is loaded once, and each target grows the
// handshake pool to its knob.
#include "flow/net/Net2.h"
#include "flow/knobs/ScopedFlowKnob.h"
#include "flow/tls/TLSState.h"
#include "flow/trace/TraceEventCapture.h"
#include "flow/actor/UnitTest.h"

TEST_CASE("/flow/TLS/initTLS/states") {
	ScopedFlowKnob<int> clientThreads(&FlowKnobs::TLS_CLIENT_HANDSHAKE_THREADS, 0);
	ScopedFlowKnob<int> serverThreads(&FlowKnobs::TLS_SERVER_HANDSHAKE_THREADS, 3);
	static NetworkMetrics metrics;
	auto* net = static_cast<N2::Net2*>(g_network);
	TraceEventCapture capture;
	auto state = makeReference<N2::TLSState>(net->getReactor().service(), metrics, TLSConfig());

	state->initTLS(INetwork::ETLSInitState::CONNECT);
	ASSERT(state->tlsInitState == INetwork::ETLSInitState::CONNECT);
	ASSERT_EQ(state->handshakeThreadCount, 0);
	ASSERT(state->currentTlsPolicy && state->certificateReloader.isValid());
	ASSERT_EQ(capture.eventsOfType("Net2TLSConfig").size(), size_t(1));

	state->initTLS(INetwork::ETLSInitState::LISTEN);
	ASSERT(state->tlsInitState == INetwork::ETLSInitState::LISTEN);
	ASSERT_EQ(state->handshakeThreadCount, 3);

	state->initTLS(INetwork::ETLSInitState::CONFIG);
	ASSERT(state->tlsInitState == INetwork::ETLSInitState::LISTEN);
	ASSERT_EQ(capture.eventsOfType("Net2TLSConfig").size(), size_t(1));
	co_return Void();
}
