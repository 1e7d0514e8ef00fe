// Certificate reload: a changed file on disk installs a new context ("TLSCertificateRefreshBegin",
// then "TLSCertificateRefreshSucceeded"); broken contents keep the old one and count mismatches;
// the knob at 0 switches the watching off.
#include <sys/time.h>

#include <cstdio>
#include <string>

#include "flow/actor/Actor.h"
#include "flow/tls/MkCert.h"
#include "flow/net/Net2.h"
#include "flow/knobs/ScopedFlowKnob.h"
#include "flow/tls/TLSState.h"
#include "flow/trace/TraceEventCapture.h"
#include "flow/actor/UnitTest.h"
#include "support/ScratchDirectory.h"

namespace {

NetworkMetrics& testMetrics() {
	static NetworkMetrics metrics;
	return metrics;
}

// Writes the file and moves its modification time `age` seconds from now, so that a rewrite
// within the same second still shows as a change.
void writeFile(const std::string& path, const std::string& bytes, int age) {
	FILE* f = std::fopen(path.c_str(), "wb");
	ASSERT(f);
	std::fwrite(bytes.data(), 1, bytes.size(), f);
	std::fclose(f);
	timeval now;
	gettimeofday(&now, nullptr);
	timeval times[2] = {{now.tv_sec + age, 0}, {now.tv_sec + age, 0}};
	ASSERT(utimes(path.c_str(), times) == 0);
}

Reference<N2::TLSState> stateOf(const TLSConfig& config) {
	auto* net = static_cast<N2::Net2*>(g_network);
	auto state = makeReference<N2::TLSState>(net->getReactor().service(), testMetrics(), config);
	state->initTLS(INetwork::ETLSInitState::CONFIG);
	return state;
}

// Waits, at most `limit` seconds, for `count` captured events of the type.
Future<Void> waitForEvents(const TraceEventCapture* capture, const char* type, size_t count, double limit) {
	double deadline = now() + limit;
	while (capture->eventsOfType(type).size() < count && now() < deadline)
		co_await delay(0.05);
	co_return Void();
}

} // namespace

TEST_CASE("/flow/TLS/CertificateReload/onChange") {
	ScopedFlowKnob<int> interval(&FlowKnobs::TLS_CERT_REFRESH_DELAY_SECONDS, 1);
	ScratchDirectory dir;
	Arena arena;
	auto first = mkcert::makeCertificateChain(arena, 2, mkcert::ESide::Server);
	auto second = mkcert::makeCertificateChain(arena, 2, mkcert::ESide::Server);
	writeFile(dir / "cert.pem", first[0].certPem.toString(), -100);
	writeFile(dir / "key.pem", first[0].keyPem.toString(), -100);
	TLSConfig config;
	config.setCertificatePath(dir / "cert.pem");
	config.setKeyPath(dir / "key.pem");
	config.setCABytes(first.back().certPem.toString());

	TraceEventCapture capture;
	Reference<N2::TLSState> state = stateOf(config);
	TLSContextRef initial = state->tlsContextVar.get();
	Reference<TLSPolicy> initialPolicy = state->currentTlsPolicy;
	ASSERT(initialPolicy);
	// Let the watchers record the first times, which never reload.
	co_await delay(0.1);

	writeFile(dir / "cert.pem", "not a certificate", -50);
	co_await waitForEvents(&capture, "TLSCertificateRefreshMismatch", 1, 3.0);
	ASSERT(state->tlsContextVar.get() == initial && state->currentTlsPolicy == initialPolicy);
	auto mismatches = capture.eventsOfType("TLSCertificateRefreshMismatch");
	ASSERT_EQ(mismatches.size(), size_t(1));
	ASSERT_EQ(TraceEventCapture::field(mismatches[0], "mismatches"), std::string("1"));

	writeFile(dir / "cert.pem", second[0].certPem.toString(), -10);
	writeFile(dir / "key.pem", second[0].keyPem.toString(), -10);
	co_await waitForEvents(&capture, "TLSCertificateRefreshSucceeded", 1, 3.0);
	ASSERT(state->tlsContextVar.get() != initial && state->currentTlsPolicy != initialPolicy);
	// The two files may be seen changed at different polls: one reload each.
	ASSERT(!capture.eventsOfType("TLSCertificateRefreshSucceeded").empty());
	ASSERT(capture.eventsOfType("TLSCertificateRefreshBegin").size() >= 2);
	ASSERT(capture.eventsOfType("TLSCertificateRefreshStatError").empty());
	co_return Void();
}

TEST_CASE("/flow/TLS/CertificateReload/disabled") {
	ScopedFlowKnob<int> off(&FlowKnobs::TLS_CERT_REFRESH_DELAY_SECONDS, 0);
	TLSConfig config;
	config.setCertificatePath("/nonexistent/cert.pem");
	Reference<N2::TLSState> state = stateOf(config);
	// The load failed: no policy, so TLS connects and listens are refused.
	ASSERT(!state->currentTlsPolicy);
	ASSERT(state->certificateReloader.isReady() && !state->certificateReloader.isError());
	try {
		state->listen(NetworkAddress(IPAddress(0x7f000001), 0, true, true));
		ASSERT(false);
	} catch (const Error& e) {
		ASSERT_EQ(e.code(), error_code_tls_error);
	}
	Future<Reference<IConnection>> connect = state->connect(NetworkAddress(IPAddress(0x7f000001), 1, true, true));
	ASSERT(connect.isError() && connect.getError().code() == error_code_tls_error);
	co_return Void();
}
