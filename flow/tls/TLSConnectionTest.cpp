// TLS pairs over loopback with made-up certificate chains, each side with its own TLS state:
// bytes both ways with handshakes on the pool and on the network thread, the peer failures the
// policy must catch, the throttle after repeated failures, and the time limit on a stalled peer.
#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "flow/actor/Actor.h"
#include "flow/actor/Choose.h"
#include "flow/actor/GenericActors.h"
#include "flow/net/INetworkConnections.h"
#include "flow/tls/MkCert.h"
#include "flow/net/Net2.h"
#include "flow/net/Net2Packet.h"
#include "flow/knobs/ScopedFlowKnob.h"
#include "flow/tls/TLSConnection.h"
#include "flow/tls/TLSState.h"
#include "flow/trace/TraceEventCapture.h"
#include "flow/actor/UnitTest.h"

namespace {

using N2::TLSState;

const IPAddress localhost(0x7f000001);

NetworkMetrics& testMetrics() {
	static NetworkMetrics metrics;
	return metrics;
}

std::string text(StringRef bytes) {
	return bytes.toString();
}

// A chain (leaf first) and what to trust.
struct Identity {
	std::vector<mkcert::CertAndKeyRef> chain;
	std::string trusted; // PEM of the peer's root
};

TLSConfig configOf(Arena& arena, TLSEndpointType type, const Identity& identity,
                   std::vector<std::string> verifyPeers = {"Check.Valid=1"}) {
	TLSConfig config(type);
	config.setCertificateBytes(text(mkcert::concatCertificateChain(arena, identity.chain)));
	config.setKeyBytes(text(identity.chain.front().keyPem));
	config.setCABytes(identity.trusted);
	config.setVerifyPeers(verifyPeers);
	return config;
}

// A state whose initTLS starts `threads` handshake threads for either role.
Reference<TLSState> makeState(const TLSConfig& config, int threads, INetwork::ETLSInitState target) {
	ScopedFlowKnob<int> client(&FlowKnobs::TLS_CLIENT_HANDSHAKE_THREADS, threads);
	ScopedFlowKnob<int> server(&FlowKnobs::TLS_SERVER_HANDSHAKE_THREADS, threads);
	auto* net = static_cast<N2::Net2*>(g_network);
	auto state = makeReference<TLSState>(net->getReactor().service(), testMetrics(), config);
	state->initTLS(target);
	return state;
}

// Server and client identities whose roots each trust the other's.
struct Credentials {
	Arena arena;
	Identity server;
	Identity client;

	Credentials(std::vector<mkcert::CertSpec> serverSpecs = mkcert::makeCertificateChainSpec(3,
	                                                                                         mkcert::ESide::Server)) {
		server.chain = mkcert::makeCertificateChain(arena, serverSpecs);
		client.chain = mkcert::makeCertificateChain(arena, 3, mkcert::ESide::Client);
		server.trusted = text(client.chain.back().certPem);
		client.trusted = text(server.chain.back().certPem);
	}
};

Future<Optional<Error>> outcome(Future<Void> f) {
	try {
		co_await f;
	} catch (...) {
		Error e = currentError();
		co_return Optional<Error>(e);
	}
	co_return Optional<Error>();
}

struct Pair {
	Reference<IListener> listener;
	Reference<IConnection> client;
	Reference<IConnection> server;
	Optional<Error> clientError;
	Optional<Error> serverError;
};

// Connects, accepts and runs both handshakes; their errors are kept, not thrown.
Future<Pair> handshakePair(Reference<TLSState> serverState, Reference<TLSState> clientState) {
	Pair pair;
	pair.listener = serverState->listen(NetworkAddress(localhost, 0, true, true));
	ASSERT(pair.listener->getListenAddress().isTLS() && pair.listener->getListenAddress().port != 0);
	Future<Reference<IConnection>> accepted = pair.listener->accept();
	Future<Reference<IConnection>> connected = clientState->connect(pair.listener->getListenAddress());
	pair.client = co_await connected;
	pair.server = co_await accepted;
	ASSERT(pair.server->getPeerAddress().isTLS() && !pair.server->getPeerAddress().isPublic());
	ASSERT(!pair.client->peerIsTrusted() && !pair.server->peerIsTrusted());
	Future<Optional<Error>> serverSide = outcome(pair.server->acceptHandshake());
	Future<Optional<Error>> clientSide = outcome(pair.client->connectHandshake());
	pair.clientError = co_await clientSide;
	pair.serverError = co_await serverSide;
	co_return pair;
}

// `total` bytes in buffers of at most 16384, byte i holding (i * seed) % 251.
std::vector<PacketBuffer*> makeChain(int total, int seed) {
	std::vector<PacketBuffer*> chain;
	for (int offset = 0; offset < total;) {
		int size = std::min(16384, total - offset);
		PacketBuffer* buffer = PacketBuffer::create(size);
		for (int j = 0; j < size; ++j)
			buffer->data()[j] = uint8_t((int64_t(offset + j) * seed) % 251);
		buffer->bytes_written = size;
		if (!chain.empty()) chain.back()->next = buffer;
		chain.push_back(buffer);
		offset += size;
	}
	return chain;
}

Future<Void> writeAll(Reference<IConnection> connection, int total, int seed) {
	std::vector<PacketBuffer*> chain = makeChain(total, seed);
	size_t first = 0;
	while (first < chain.size()) {
		int sent = connection->write(chain[first], INT_MAX);
		if (sent == 0) {
			Future<Void> writable = connection->onWritable();
			co_await writable;
			continue;
		}
		for (; sent > 0; ++first) {
			int take = std::min(sent, chain[first]->bytes_written - chain[first]->bytes_sent);
			chain[first]->bytes_sent += take;
			sent -= take;
			if (chain[first]->bytes_sent < chain[first]->bytes_written) break;
		}
	}
	for (PacketBuffer* buffer : chain)
		buffer->delref();
	co_return Void();
}

// Reads `total` bytes and checks each against the writer's pattern.
Future<Void> readAll(Reference<IConnection> connection, int total, int seed) {
	std::vector<uint8_t> bytes(64 * 1024);
	int got = 0;
	while (got < total) {
		int n = connection->read(bytes.data(), bytes.data() + std::min<int>(bytes.size(), total - got));
		if (n == 0) {
			Future<Void> readable = connection->onReadable();
			co_await readable;
			continue;
		}
		for (int i = 0; i < n; ++i)
			ASSERT_EQ(int(bytes[i]), int((int64_t(got + i) * seed) % 251));
		got += n;
	}
	co_return Void();
}

Future<Void> checkTransfer(int serverThreads, int clientThreads) {
	Credentials credentials;
	Reference<TLSState> serverState =
	    makeState(configOf(credentials.arena, TLSEndpointType::SERVER, credentials.server), serverThreads,
	              INetwork::ETLSInitState::LISTEN);
	Reference<TLSState> clientState =
	    makeState(configOf(credentials.arena, TLSEndpointType::CLIENT, credentials.client), clientThreads,
	              INetwork::ETLSInitState::CONNECT);
	Pair pair = co_await handshakePair(serverState, clientState);
	ASSERT(!pair.clientError.present() && !pair.serverError.present());
	ASSERT(pair.client->peerIsTrusted() && pair.server->peerIsTrusted());

	// Small pieces are batched into one record of at most 8192 bytes.
	std::vector<PacketBuffer*> small;
	for (int i = 0; i < 100; ++i) {
		small.push_back(PacketBuffer::create(0));
		std::fill_n(small.back()->data(), 100, uint8_t(0));
		small.back()->bytes_written = 100;
		if (i) small[i - 1]->next = small[i];
	}
	ASSERT_EQ(pair.client->write(small[0], INT_MAX), 8192);
	for (PacketBuffer* buffer : small)
		buffer->delref();
	co_await readAll(pair.server, 8192, 0);

	constexpr int mebibyte = 1 << 20;
	std::vector<Future<Void>> transfers = {writeAll(pair.client, mebibyte, 7), readAll(pair.server, mebibyte, 7),
	                                       writeAll(pair.server, mebibyte, 13), readAll(pair.client, mebibyte, 13)};
	for (Future<Void>& transfer : transfers)
		co_await transfer;
	pair.client->close();
	pair.server->close();
	co_return Void();
}

// The client refuses the server: connection_failed on the client, a "TLSPolicyFailure" with the
// reason and a counted policy failure. Verification runs on a pool thread, where the event is
// never suppressed.
Future<Void> checkRefused(Credentials* credentials, std::vector<std::string> clientRules, const char* reason) {
	Reference<TLSState> serverState = makeState(
	    configOf(credentials->arena, TLSEndpointType::SERVER, credentials->server), 1, INetwork::ETLSInitState::LISTEN);
	Reference<TLSState> clientState =
	    makeState(configOf(credentials->arena, TLSEndpointType::CLIENT, credentials->client, clientRules), 1,
	              INetwork::ETLSInitState::CONNECT);
	TraceEventCapture capture;
	Pair pair = co_await handshakePair(serverState, clientState);
	ASSERT(pair.clientError.present() && pair.clientError.get().code() == error_code_connection_failed);
	ASSERT(pair.serverError.present() && pair.serverError.get().code() == error_code_connection_failed);
	ASSERT(!pair.client->peerIsTrusted());
	ASSERT(clientState->policyFailures() > 0);
	bool named = false;
	for (const TraceFieldList& event : capture.eventsOfType("TLSPolicyFailure"))
		named = named || TraceEventCapture::field(event, "Reason") == reason;
	ASSERT(named);
	ASSERT(!capture.eventsOfType("N2_ConnectHandshakeError").empty());
	co_return Void();
}

std::vector<std::string> validOnly() {
	return std::vector<std::string>(1, "Check.Valid=1");
}

} // namespace

TEST_CASE("/flow/TLS/Connection/transferOnPool") {
	co_await checkTransfer(2, 2);
	co_return Void();
}

TEST_CASE("/flow/TLS/Connection/transferOnNetworkThread") {
	co_await checkTransfer(0, 0);
	co_return Void();
}

TEST_CASE("/flow/TLS/Connection/refusedPeers") {
	{
		// The client trusts a root that did not issue the server's chain.
		Credentials credentials;
		Arena other;
		credentials.client.trusted = text(mkcert::makeCertificateChain(other, 1, mkcert::ESide::Server).back().certPem);
		co_await checkRefused(&credentials, validOnly(), "preverification failed");
	}
	{
		// The server's leaf expired yesterday.
		std::vector<mkcert::CertSpec> specs = mkcert::makeCertificateChainSpec(3, mkcert::ESide::Server);
		specs[0].offsetNotBefore = -2 * 86400;
		specs[0].offsetNotAfter = -86400;
		Credentials credentials(specs);
		co_await checkRefused(&credentials, validOnly(), "preverification failed");
	}
	{
		// A valid chain under another name.
		Credentials credentials;
		co_await checkRefused(&credentials, std::vector<std::string>(1, "Check.Valid=1,S.CN=Not The Server"),
		                      "Cert subject match failure");
	}
	co_return Void();
}

// Two failed handshakes to one server address: the third connect is refused by the throttle,
// fails after CONNECTION_MONITOR_TIMEOUT and builds no connection.
TEST_CASE("/flow/TLS/Connection/throttledThirdAttempt") {
	ScopedFlowKnob<double> timeout(&FlowKnobs::CONNECTION_MONITOR_TIMEOUT, 0.2);
	Credentials credentials;
	credentials.client.trusted = credentials.client.chain.back().certPem.toString(); // the wrong root
	Reference<TLSState> serverState = makeState(
	    configOf(credentials.arena, TLSEndpointType::SERVER, credentials.server), 0, INetwork::ETLSInitState::LISTEN);
	Reference<TLSState> clientState = makeState(
	    configOf(credentials.arena, TLSEndpointType::CLIENT, credentials.client), 0, INetwork::ETLSInitState::CONNECT);
	Reference<IListener> listener = serverState->listen(NetworkAddress(localhost, 0, true, true));
	NetworkAddress address = listener->getListenAddress();
	for (int attempt = 0; attempt < 2; ++attempt) {
		Future<Reference<IConnection>> accepted = listener->accept();
		Reference<IConnection> client = co_await clientState->connect(address);
		Reference<IConnection> server = co_await accepted;
		Future<Optional<Error>> serverSide = outcome(server->acceptHandshake());
		Optional<Error> clientError = co_await outcome(client->connectHandshake());
		ASSERT(clientError.present() && clientError.get().code() == error_code_connection_failed);
		co_await serverSide;
		ASSERT_EQ(clientState->tlsThrottleTable.failureCount({address.ip, address.port}), attempt);
	}
	TraceEventCapture capture;
	double start = now();
	Optional<Error> refused = co_await outcome(success(clientState->connect(address)));
	ASSERT(refused.present() && refused.get().code() == error_code_connection_failed);
	ASSERT(now() - start >= 0.2);
	auto warnings = capture.eventsOfType("TLSOutgoingConnectionThrottlingWarning");
	ASSERT_EQ(warnings.size(), size_t(1));
	ASSERT_EQ(TraceEventCapture::field(warnings[0], "PeerIP"), address.toString());
	co_return Void();
}

// A server that accepts the TCP connection but never answers: the connect handshake fails with
// connection_failed at CONNECTION_MONITOR_TIMEOUT and is recorded. On the pool the blocked thread
// is woken by the shutdown and reports before the descriptor is closed.
TEST_CASE("/flow/TLS/Connection/stalledServer") {
	ScopedFlowKnob<double> timeout(&FlowKnobs::CONNECTION_MONITOR_TIMEOUT, 0.3);
	for (int threads = 0; threads < 2; ++threads) {
		Credentials credentials;
		Reference<TLSState> clientState =
		    makeState(configOf(credentials.arena, TLSEndpointType::CLIENT, credentials.client), threads,
		              INetwork::ETLSInitState::CONNECT);
		Reference<IListener> silent = g_networkConnections->listen(NetworkAddress(localhost, 0));
		NetworkAddress address = silent->getListenAddress();
		address.flags |= NetworkAddress::FLAG_TLS;
		Future<Reference<IConnection>> accepted = silent->accept();
		Reference<IConnection> client = co_await clientState->connect(address);
		Reference<IConnection> server = co_await accepted;
		Optional<Error> error = co_await outcome(client->connectHandshake());
		ASSERT(error.present() && error.get().code() == error_code_connection_failed);
		ASSERT_EQ(clientState->tlsThrottleTable.failureCount({address.ip, address.port}), 0);
		while (clientState->poolHandshakesInFlight > 0)
			co_await delay(0.01);
		server->close();
	}
	co_return Void();
}

// The writer runs ahead until the kernel's buffers are full, so records go out in part and the
// rest is kept for later; the reader then gets every byte intact and in order.
TEST_CASE("/flow/TLS/Connection/backpressure") {
	Credentials credentials;
	Reference<TLSState> serverState = makeState(
	    configOf(credentials.arena, TLSEndpointType::SERVER, credentials.server), 0, INetwork::ETLSInitState::LISTEN);
	Reference<TLSState> clientState = makeState(
	    configOf(credentials.arena, TLSEndpointType::CLIENT, credentials.client), 0, INetwork::ETLSInitState::CONNECT);
	Pair pair = co_await handshakePair(serverState, clientState);
	ASSERT(!pair.clientError.present() && !pair.serverError.present());
	constexpr int total = 16 << 20;
	int64_t blockedBefore = testMetrics().countWouldBlock;
	Future<Void> writing = writeAll(pair.client, total, 3);
	while (testMetrics().countWouldBlock == blockedBefore)
		co_await delay(0.01);
	ASSERT(!writing.isReady());
	co_await readAll(pair.server, total, 3);
	co_await writing;
	co_return Void();
}
