// Round trips between the client and our own server over 127.0.0.1: the hello-world exchange
// seen from both ends, handler failures answered with 500, a body failing its Content-MD5, echoed
// request ids, rate accounting and the exact bytes sent, and the fixture seams (raw answers,
// reason phrases outside the table, per-connection request numbers). The early answer runs on a
// scripted connection, where its timing is under the test's control.
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include <unistd.h>

#include "flow/actor/Actor.h"
#include "flow/actor/Assert.h"
#include "flow/actor/DeterministicRandom.h"
#include "flow/actor/Error.h"
#include "flow/actor/TimedActors.h"
#include "flow/actor/UnitTest.h"
#include "flow/knobs/ScopedFlowKnob.h"
#include "flow/net/INetworkConnections.h"
#include "flow/net/Network.h"
#include "flow/trace/TraceEventCapture.h"
#include "qvnrpc/http/HTTPServer.h"
#include "support/ByteScriptConnection.h"

namespace {

const IPAddress loopback(0x7f000001);

void setBody(HTTP::OutgoingResponse* response, const std::string& body) {
	PacketWriter writer(response->data.content->getWriteBuffer(int(body.size())), nullptr);
	writer.serializeBytes(body.data(), int(body.size()));
	response->data.content->unsent_last = writer.finish();
	response->data.contentLen = int64_t(body.size());
}

// What the handler does is chosen by the request's resource.
class TestHandler final : public HTTP::IRequestHandler, public ThreadUnsafeReferenceCounted<TestHandler> {
public:
	Future<Void> serveRequest(Reference<HTTP::IncomingRequest> req,
	                          Reference<HTTP::OutgoingResponse> response) override {
		return serve(Reference<TestHandler>::addRef(this), req, response);
	}
	Reference<HTTP::IRequestHandler> duplicate() override { return makeReference<TestHandler>(); }
	void addReference() override { ThreadUnsafeReferenceCounted<TestHandler>::addReference(); }
	void releaseReference() override { ThreadUnsafeReferenceCounted<TestHandler>::releaseReference(); }

	std::vector<Reference<HTTP::IncomingRequest>> seen;
	// Answers to CONNECT requests, in order: code and Retry-After (empty: none).
	std::deque<std::pair<int, std::string>> connectAnswers;

private:
	static Future<Void> serve(Reference<TestHandler> self, Reference<HTTP::IncomingRequest> req,
	                          Reference<HTTP::OutgoingResponse> response) {
		co_await delay(0);
		self->seen.push_back(req);
		const std::string& r = req->resource;
		response->code = 200;
		if (req->verb == HTTP::HTTP_VERB_CONNECT) {
			ASSERT(!self->connectAnswers.empty());
			const auto [code, retryAfter] = self->connectAnswers.front();
			self->connectAnswers.pop_front();
			response->code = code;
			if (!HTTP::hasStatusText(code)) response->reasonPhrase = "Other";
			if (!retryAfter.empty()) response->data.headers["Retry-After"] = retryAfter;
		} else if (r == "/hello-world") {
			response->data.headers["Hello"] = "World";
			response->data.headers["Content-MD5"] = HTTP::computeMD5Sum("Hello World Response!");
			setBody(response.getPtr(), "Hello World Response!");
		} else if (r == "/bad-md5") {
			response->data.headers["Content-MD5"] = HTTP::computeMD5Sum("Hello World Response!");
			setBody(response.getPtr(), "Hello Bad MD5 Response");
		} else if (r == "/fail-bad-response" || r == "/fail-request-failed") {
			response->data.headers["Hello"] = "World";
			setBody(response.getPtr(), "partial");
			if (r == "/fail-bad-response") throw http_bad_response();
			throw http_request_failed();
		} else if (r.starts_with("/id/")) {
			const std::string mode = r.substr(4);
			const std::string id = req->data.headers["X-Request-ID"];
			if (mode == "echo") response->data.headers["X-Request-ID"] = id;
			if (mode == "echoLower") response->data.headers["x-request-id"] = id;
			if (mode == "none503" || mode == "other503") response->code = 503;
			if (mode == "other503") response->data.headers["X-Request-ID"] = "other";
		} else if (r == "/raw") {
			response->raw = true;
			setBody(response.getPtr(), "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n");
		} else if (r == "/413") {
			response->code = 413;
			response->reasonPhrase = "Payload Too Large";
		} else if (r == "/count") {
			setBody(response.getPtr(), std::to_string(req->requestNumberOnConnection));
		}
		co_return Void();
	}
};

// Grants at once and keeps the books: what was asked for and what came back.
class CountingRate final : public IRateControl, public ThreadUnsafeReferenceCounted<CountingRate> {
public:
	Future<Void> waitAllowance(int n) override {
		acquired += n;
		return Void();
	}
	void returnUnits(int n) override { returned += n; }
	void killWaiters(const Error&) override {}
	void addReference() override { ThreadUnsafeReferenceCounted<CountingRate>::addReference(); }
	void releaseReference() override { ThreadUnsafeReferenceCounted<CountingRate>::releaseReference(); }

	int64_t acquired = 0, returned = 0;
};

struct Request {
	std::string verb, resource, body;
	std::vector<std::pair<std::string, std::string>> headers;
};

Future<Reference<HTTP::IncomingResponse>> send(Reference<IConnection> conn, Request r, Reference<IRateControl> rate,
                                               int64_t* sent) {
	UnsentPacketQueue content;
	auto request = makeReference<HTTP::OutgoingRequest>();
	request->verb = r.verb;
	request->resource = r.resource;
	for (const auto& [name, value] : r.headers)
		request->data.headers[name] = value;
	if (!r.body.empty()) {
		PacketWriter writer(content.getWriteBuffer(int(r.body.size())), nullptr);
		writer.serializeBytes(r.body.data(), int(r.body.size()));
		content.unsent_last = writer.finish();
	}
	request->data.content = &content;
	request->data.contentLen = int64_t(r.body.size());
	Future<Reference<HTTP::IncomingResponse>> response =
	    timeoutError(HTTP::doRequest(conn, request, rate, sent, rate), 30.0);
	Reference<HTTP::IncomingResponse> result = co_await response;
	co_return result;
}

struct LoopbackServer {
	Reference<TestHandler> handler = makeReference<TestHandler>();
	Reference<HTTP::SimulatedServer> server = makeReference<HTTP::SimulatedServer>(UID(7, 7), loopback, 0);
	NetworkAddress address = server->registerNewServer(handler, NetworkAddress(loopback, 0, true, false));
	~LoopbackServer() { server->stop(); }
};

Future<Reference<IConnection>> connectTo(NetworkAddress address) {
	Future<Reference<IConnection>> connecting = g_networkConnections->connect(address);
	Reference<IConnection> conn = co_await connecting;
	Future<Void> handshake = conn->connectHandshake();
	co_await handshake;
	co_return conn;
}

int errorOf(const Future<Reference<HTTP::IncomingResponse>>& f) {
	return f.isError() ? f.getError().code() : 0;
}

} // namespace

TEST_CASE("/qvnrpc/HTTPServer/helloWorld") {
	LoopbackServer server;
	Reference<IConnection> conn = co_await connectTo(server.address);
	Reference<IRateControl> rate = makeReference<Unlimited>();
	int64_t sent = 0;
	Future<Reference<HTTP::IncomingResponse>> responseSent =
	    send(conn, {"POST", "/hello-world", "Hello World Request!", {{"Hello", "World"}}}, rate, &sent);
	Reference<HTTP::IncomingResponse> response = co_await responseSent;

	// The handler sees the caller's header and the one the round trip adds, nothing else.
	ASSERT_EQ(server.handler->seen.size(), size_t(1));
	Reference<HTTP::IncomingRequest> req = server.handler->seen[0];
	ASSERT_EQ(req->verb, "POST");
	ASSERT_EQ(req->data.headers.size(), size_t(2));
	ASSERT_EQ(req->data.headers["hello"], "World");
	ASSERT_EQ(req->data.headers["Content-Length"], "20");
	ASSERT_EQ(req->data.content, "Hello World Request!");

	ASSERT_EQ(response->code, 200);
	ASSERT_EQ(response->data.headers.size(), size_t(3));
	ASSERT_EQ(response->data.headers["Hello"], "World");
	ASSERT_EQ(response->data.headers["content-length"], "21");
	ASSERT_EQ(response->data.headers["Content-MD5"], HTTP::computeMD5Sum("Hello World Response!"));
	ASSERT_EQ(response->data.contentLen, 21);
	ASSERT_EQ(response->data.content, "Hello World Response!");
	const std::string head = "POST /hello-world HTTP/1.1\r\nContent-Length: 20\r\nHello: World\r\n\r\n";
	ASSERT_EQ(sent, int64_t(head.size() + 20));

	// Requests on one connection are numbered; a fresh connection starts again at 1.
	Future<Reference<HTTP::IncomingResponse>> secondSent = send(conn, {"GET", "/count"}, rate, nullptr);
	Reference<HTTP::IncomingResponse> second = co_await secondSent;
	ASSERT_EQ(second->data.content, "2");
	conn->close();
	Reference<IConnection> other = co_await connectTo(server.address);
	Future<Reference<HTTP::IncomingResponse>> firstSent = send(other, {"GET", "/count"}, rate, nullptr);
	Reference<HTTP::IncomingResponse> first = co_await firstSent;
	ASSERT_EQ(first->data.content, "1");
	other->close();
	co_return Void();
}

TEST_CASE("/qvnrpc/HTTPServer/failures") {
	LoopbackServer server;
	Reference<IRateControl> rate = makeReference<Unlimited>();
	// A handler failing with either HTTP error is answered 500 with nothing of what it had set.
	const std::vector<std::string> failing = {"/fail-bad-response", "/fail-request-failed"};
	for (const std::string& resource : failing) {
		TraceEventCapture capture;
		Reference<IConnection> conn = co_await connectTo(server.address);
		Future<Reference<HTTP::IncomingResponse>> responseSent = send(conn, {"GET", resource}, rate, nullptr);
		Reference<HTTP::IncomingResponse> response = co_await responseSent;
		ASSERT_EQ(response->code, 500);
		ASSERT_EQ(response->data.headers.size(), size_t(1));
		ASSERT_EQ(response->data.headers["Content-Length"], "0");
		ASSERT_EQ(response->data.content, "");
		ASSERT_EQ(capture.eventsOfType("HTTPServerConnHandlerInternalError").size(), size_t(1));
		conn->close();
	}

	// A body that does not match its Content-MD5 fails the client's read.
	{
		Reference<IConnection> conn = co_await connectTo(server.address);
		Future<Reference<HTTP::IncomingResponse>> response =
		    send(conn, {"GET", "/bad-md5", "Hello Bad MD5 Request!"}, rate, nullptr);
		co_await ready(response);
		ASSERT_EQ(errorOf(response), error_code_http_bad_response);
		conn->close();
	}

	// Fixture seams: a raw chunked answer and a code outside the reason table.
	{
		Reference<IConnection> conn = co_await connectTo(server.address);
		Future<Reference<HTTP::IncomingResponse>> rawSent = send(conn, {"GET", "/raw"}, rate, nullptr);
		Reference<HTTP::IncomingResponse> raw = co_await rawSent;
		ASSERT_EQ(raw->data.content, "hello");
		Future<Reference<HTTP::IncomingResponse>> tooLargeSent = send(conn, {"GET", "/413"}, rate, nullptr);
		Reference<HTTP::IncomingResponse> tooLarge = co_await tooLargeSent;
		ASSERT_EQ(tooLarge->code, 413);
		conn->close();
	}
	co_return Void();
}

TEST_CASE("/qvnrpc/HTTPServer/requestIds") {
	LoopbackServer server;
	ScopedFlowKnob<std::string> idHeader(&FlowKnobs::HTTP_REQUEST_ID_HEADER, "X-Request-ID");
	ScopedFlowKnob<int> debugEvents(&FlowKnobs::MIN_TRACE_SEVERITY, SevDebug);
	Reference<IRateControl> rate = makeReference<Unlimited>();
	// (mode, error)
	const std::vector<std::pair<std::string, int>> cases = {
	    {"echo", 0},
	    {"echoLower", 0},
	    {"none200", error_code_http_bad_request_id},
	    {"none503", 0},
	    {"other503", error_code_http_bad_request_id},
	};
	for (const auto& [mode, error] : cases) {
		TraceEventCapture capture;
		Reference<IConnection> conn = co_await connectTo(server.address);
		Future<Reference<HTTP::IncomingResponse>> response = send(conn, {"GET", "/id/" + mode}, rate, nullptr);
		co_await ready(response);
		ASSERT_EQ(errorOf(response), error);
		const std::string sentId = server.handler->seen.back()->data.headers["X-Request-ID"];
		ASSERT_EQ(sentId.size(), size_t(36));
		const std::vector<size_t> dashes = {8, 13, 18, 23};
		for (size_t dash : dashes)
			ASSERT_EQ(sentId[dash], '-');
		auto events = capture.eventsOfType("HTTPRequest");
		ASSERT_EQ(events.size(), size_t(1));
		ASSERT_EQ(TraceEventCapture::field(events[0], "RequestIDSent"), sentId);
		ASSERT_EQ(capture.eventsOfType("HTTPRequestFailedIDMismatch").size(), size_t(error ? 1 : 0));
		conn->close();
	}
	co_return Void();
}

TEST_CASE("/qvnrpc/HTTPServer/rateAccounting") {
	LoopbackServer server;
	auto rate = makeReference<CountingRate>();
	Reference<IConnection> conn = co_await connectTo(server.address);
	const std::string body(100000, 'b');
	int64_t sent = 0;
	Future<Reference<HTTP::IncomingResponse>> responseSent = send(conn, {"PUT", "/count", body}, rate, &sent);
	Reference<HTTP::IncomingResponse> response = co_await responseSent;
	ASSERT_EQ(response->code, 200);
	ASSERT_EQ(server.handler->seen.back()->data.content, body);
	const std::string head = "PUT /count HTTP/1.1\r\nContent-Length: 100000\r\n\r\n";
	ASSERT_EQ(sent, int64_t(head.size() + body.size()));
	// Every unit not turned into sent bytes went back.
	ASSERT_EQ(rate->acquired - rate->returned, sent);
	conn->close();
	co_return Void();
}

TEST_CASE("/qvnrpc/HTTPServer/earlyResponse") {
	// The answer is waiting before the body is sent; the connection takes 100 bytes per write.
	const std::string answer = "HTTP/1.1 413 Payload Too Large\r\nContent-Length: 0\r\n\r\n";
	auto conn = makeReference<ByteScriptConnection>(answer, std::vector<size_t>{answer.size()}, 100);
	TraceEventCapture capture;
	Reference<IRateControl> rate = makeReference<Unlimited>();
	int64_t sent = 0;
	Future<Reference<HTTP::IncomingResponse>> responseSent =
	    send(conn, {"PUT", "/big", std::string(1 << 20, 'x')}, rate, &sent);
	Reference<HTTP::IncomingResponse> response = co_await responseSent;
	ASSERT_EQ(response->code, 413);
	ASSERT_EQ(response->data.headers["Connection"], "close");
	ASSERT(conn->closed);
	ASSERT(sent < (1 << 20));
	ASSERT_EQ(int64_t(conn->written.size()), sent);
	auto closing = capture.eventsOfType("HTTPRequestConectionClosing");
	ASSERT_EQ(closing.size(), size_t(1));
	ASSERT_EQ(TraceEventCapture::field(closing[0], "QueueEmpty"), "0");
	ASSERT_EQ(TraceEventCapture::field(closing[0], "Error"), "0");
	co_return Void();
}

namespace {

Future<Void> proxyExchange(NetworkAddress proxy) {
	Reference<IConnection> conn = co_await connectTo(proxy);
	Future<Void> exchange = HTTP::sendProxyConnectRequest(conn, "remote.example", "443");
	co_await exchange;
	conn->close();
	co_return Void();
}

} // namespace

TEST_CASE("/qvnrpc/HTTPServer/proxyConnect") {
	LoopbackServer proxy;
	ScopedFlowKnob<int> debugEvents(&FlowKnobs::MIN_TRACE_SEVERITY, SevDebug);
	// (answers, error, warnings as (try, delay or "" when final))
	struct Case {
		std::vector<int> codes;
		int error;
		std::vector<std::pair<std::string, std::string>> warnings;
		int tries = 10;
	};
	const std::vector<Case> cases = {
	    {{200}, 0, {}},
	    {{503, 503, 200}, 0, {{"1", "2"}, {"2", "4"}}},
	    {{401}, error_code_http_auth_failed, {{"1", "<missing>"}}},
	    {{406}, error_code_http_not_accepted, {{"1", "<missing>"}}},
	    {{407}, error_code_connection_failed, {{"1", "<missing>"}}},
	    {{503}, error_code_connection_failed, {{"1", "<missing>"}}, 1},
	};
	for (const Case& c : cases) {
		ScopedFlowKnob<int> tries(&FlowKnobs::RESTCLIENT_CONNECT_TRIES, c.tries);
		for (int code : c.codes)
			proxy.handler->connectAnswers.emplace_back(code, "");
		TraceEventCapture capture;
		Future<Void> exchange = proxyExchange(proxy.address);
		co_await ready(exchange);
		ASSERT_EQ(exchange.isError() ? exchange.getError().code() : 0, c.error);
		ASSERT(proxy.handler->connectAnswers.empty());
		const std::string& last = proxy.handler->seen.back()->resource;
		ASSERT_EQ(last, "remote.example:443");
		ASSERT_EQ(proxy.handler->seen.back()->data.headers["Host"], "remote.example:443");
		std::vector<TraceFieldList> warnings = capture.eventsOfType("ProxyConnectCommandFailedRetryable");
		for (const TraceFieldList& final : capture.eventsOfType("ProxyConnectCommandFailed"))
			warnings.push_back(final);
		ASSERT_EQ(warnings.size(), c.warnings.size());
		for (size_t i = 0; i < warnings.size(); ++i) {
			ASSERT_EQ(TraceEventCapture::field(warnings[i], "ThisTry"), c.warnings[i].first);
			ASSERT_EQ(TraceEventCapture::field(warnings[i], "RetryDelay"), c.warnings[i].second);
		}
		ASSERT_EQ(capture.eventsOfType("ProxyRequestSuccess").size(), size_t(c.error ? 0 : 1));
	}

	// A Retry-After that is a date, not a number, waits 300 seconds; seen in the trace, then cancelled.
	{
		TraceEventCapture capture;
		proxy.handler->connectAnswers.emplace_back(503, "Wed, 21 Oct 2015 07:28:00 GMT");
		Future<Void> exchange = proxyExchange(proxy.address);
		for (int turns = 0; capture.eventsOfType("ProxyConnectCommandFailedRetryable").empty(); ++turns) {
			ASSERT(turns < 10000);
			co_await delay(0.001);
		}
		const TraceFieldList warning = capture.eventsOfType("ProxyConnectCommandFailedRetryable")[0];
		ASSERT_EQ(TraceEventCapture::field(warning, "RetryAfterHeader"), "Wed, 21 Oct 2015 07:28:00 GMT");
		ASSERT_EQ(TraceEventCapture::field(warning, "RetryDelay"), "300");
		exchange.cancel();
	}
	co_return Void();
}

namespace {

// Standard output of the calls in between, through a temporary file.
class StdoutCapture {
public:
	StdoutCapture() : file(std::tmpfile()), saved(dup(fileno(stdout))) {
		std::fflush(stdout);
		dup2(fileno(file), fileno(stdout));
	}
	std::string finish() {
		std::fflush(stdout);
		dup2(saved, fileno(stdout));
		close(saved);
		std::string text;
		std::rewind(file);
		char buffer[4096];
		for (size_t n; (n = std::fread(buffer, 1, sizeof(buffer), file)) > 0;)
			text.append(buffer, n);
		std::fclose(file);
		return text;
	}

private:
	FILE* file;
	int saved;
};

} // namespace

TEST_CASE("/qvnrpc/HTTPServer/verboseLines") {
	LoopbackServer server;
	ScopedFlowKnob<int> verbose(&FlowKnobs::HTTP_VERBOSE_LEVEL, 3);
	Reference<IConnection> conn = co_await connectTo(server.address);
	Reference<IRateControl> rate = makeReference<Unlimited>();
	StdoutCapture capture;
	Future<Reference<HTTP::IncomingResponse>> responseSent =
	    send(conn,
	         {"GET", "/hello-world", "", {{"Authorization", "AWS4 secret-signature"}, {"x-amz-security-token", "tok"}}},
	         rate, nullptr);
	co_await ready(responseSent);
	const std::string printed = capture.finish();
	ASSERT(printed.find("HTTP starting GET /hello-world ContentLen:0") != std::string::npos);
	ASSERT(printed.find("Request Header: Authorization: ***\n") != std::string::npos);
	ASSERT(printed.find("Request Header: x-amz-security-token: ***\n") != std::string::npos);
	ASSERT(printed.find("secret-signature") == std::string::npos && printed.find("tok\n") == std::string::npos);
	ASSERT(printed.find("code=200 early=false") != std::string::npos);
	ASSERT(printed.find("Reponse Header: Hello: World\n") != std::string::npos);
	conn->close();
	co_return Void();
}

TEST_CASE("/qvnrpc/HTTPServer/simulatedService") {
	DNSCache& dns = g_networkConnections->dnsCache;
	const std::string host = "service-" + deterministicRandom()->randomUID().toString();
	auto service = makeReference<HTTP::SimulatedService>(host, "80", makeReference<TestHandler>());
	const IPAddress a(0x0a000001), b(0x0a000002);
	service->addAddress(NetworkAddress(a, 1, true, false));
	service->addAddress(NetworkAddress(b, 1, true, false));
	service->addAddress(NetworkAddress(a, 2, true, false));
	ASSERT_EQ(dns.find(host, "80").get().size(), size_t(3));
	// Removing an IP that serves two of three addresses leaves one, and the cache follows.
	service->removeIp(a);
	ASSERT(service->addresses.size() == 1 && service->addresses[0].ip == b);
	ASSERT(dns.find(host, "80").get() == service->addresses);
	// Removing the last one leaves the cache as it was.
	service->removeIp(b);
	ASSERT(service->addresses.empty());
	ASSERT_EQ(dns.find(host, "80").get().size(), size_t(1));
	dns.remove(host, "80");

	// A server's new addresses take consecutive ports on its IP.
	auto server = makeReference<HTTP::SimulatedServer>(UID(1, 1), b, 5000);
	const NetworkAddress first = server->newAddress(), second = server->newAddress();
	ASSERT(first.ip == b && first.port == 5000 && second.port == 5001);
	co_return Void();
}

namespace {

class GatedHandler final : public HTTP::IRequestHandler, public ThreadUnsafeReferenceCounted<GatedHandler> {
public:
	Future<Void> prepare() override { return ready.getFuture(); }
	Future<Void> serveRequest(Reference<HTTP::IncomingRequest>, Reference<HTTP::OutgoingResponse> response) override {
		response->code = 204;
		return Void();
	}
	Reference<HTTP::IRequestHandler> duplicate() override { return makeReference<GatedHandler>(); }
	void addReference() override { ThreadUnsafeReferenceCounted<GatedHandler>::addReference(); }
	void releaseReference() override { ThreadUnsafeReferenceCounted<GatedHandler>::releaseReference(); }

	Promise<Void> ready;
};

} // namespace

TEST_CASE("/qvnrpc/HTTPServer/listener") {
	ScopedFlowKnob<int> debugEvents(&FlowKnobs::MIN_TRACE_SEVERITY, SevDebug);
	TraceEventCapture capture;
	auto handler = makeReference<GatedHandler>();
	auto server = makeReference<HTTP::SimulatedServer>(UID(3, 3), loopback, 0);
	const NetworkAddress address = server->registerNewServer(handler, NetworkAddress(loopback, 0, true, false));
	Reference<IConnection> conn = co_await connectTo(address);
	Reference<IRateControl> rate = makeReference<Unlimited>();
	Future<Reference<HTTP::IncomingResponse>> response = send(conn, {"GET", "/"}, rate, nullptr);
	// Nothing is accepted before the handler is prepared.
	co_await delay(0.05);
	ASSERT(!response.isReady());
	ASSERT(capture.eventsOfType("HTTPServerListenInitialized").empty());
	handler->ready.send(Void());
	Reference<HTTP::IncomingResponse> answered = co_await response;
	ASSERT_EQ(answered->code, 204);
	ASSERT_EQ(capture.eventsOfType("HTTPServerListenInitialized").size(), size_t(1));
	conn->close();

	// Once the server stops running, the next connection is dropped and the listener ends.
	server->running = false;
	Reference<IConnection> late = co_await connectTo(address);
	Future<Reference<HTTP::IncomingResponse>> refused = send(late, {"GET", "/"}, rate, nullptr);
	co_await ready(refused);
	ASSERT(refused.isError() && refused.getError().code() == error_code_connection_failed);
	ASSERT_EQ(capture.eventsOfType("HTTPServerExitedAfterAccept").size(), size_t(1));
	server->stop();
	co_return Void();
}
