// The endpoint: construction with its limiters, locks and connection pool (private or shared per
// host), the process-wide traffic totals and metrics, the connect step that hands out pooled or
// new connections, and the request road with its retries, back-off and error classification.
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "flow/actor/Actor.h"
#include "flow/actor/Assert.h"
#include "flow/actor/DeterministicRandom.h"
#include "flow/actor/Error.h"
#include "flow/actor/GenericActors.h"
#include "flow/actor/TimedActors.h"
#include "flow/net/INetworkConnections.h"
#include "flow/net/Network.h"
#include "flow/trace/Trace.h"
#include "qvnclient/knobs/KnobCollections.h"
#include "qvnclient/s3/S3BlobStore.h"
#include "qvnclient/s3/S3BlobStoreMetrics.h"
#include "qvnrpc/file/SpeedLimit.h"

S3BlobStoreEndpoint::Stats S3BlobStoreEndpoint::s_stats;
double S3BlobStoreEndpoint::initialRetryDelay = 2.0;

double retryAfterSeconds(const std::string& text) {
	char* end = nullptr;
	const double v = std::strtod(text.c_str(), &end);
	if (end == text.c_str() || *end != '\0') return 300;
	return v;
}

S3BlobStoreEndpoint::Stats S3BlobStoreEndpoint::Stats::operator-(const Stats& rhs) const {
	Stats r;
	r.requests_successful = requests_successful - rhs.requests_successful;
	r.requests_failed = requests_failed - rhs.requests_failed;
	r.bytes_sent = bytes_sent - rhs.bytes_sent;
	return r;
}

std::string S3BlobStoreEndpoint::Stats::getJSON() const {
	return fmt::format(R"({{"bytes_sent":{},"requests_failed":{},"requests_successful":{}}})", bytes_sent,
	                   requests_failed, requests_successful);
}

std::map<S3BlobStoreEndpoint::PoolKey, Reference<S3BlobStoreEndpoint::ConnectionPool>>&
S3BlobStoreEndpoint::globalConnectionPools() {
	static auto* pools = new std::map<PoolKey, Reference<ConnectionPool>>();
	return *pools;
}

S3BlobStoreEndpoint::Metrics::Metrics()
  : id(deterministicRandom()->randomUID()), cc("BlobStoreStats", id.toString()), requestsSuccessful("RequestsSuccessful", cc),
    requestsFailed("RequestsFailed", cc), newConnections("NewConnections", cc),
    expiredConnections("ExpiredConnections", cc), reusedConnections("ReusedConnections", cc),
    fastRetries("FastRetries", cc),
    requestLatency("BlobStoreRequestLatency", id, CLIENT_KNOBS->BLOBSTORE_LATENCY_LOGGING_INTERVAL,
                   CLIENT_KNOBS->BLOBSTORE_LATENCY_LOGGING_ACCURACY) {
	specialCounter(cc, "GlobalConnectionPoolCount",
	               [] { return int64_t(S3BlobStoreEndpoint::globalConnectionPools().size()); });
	specialCounter(cc, "GlobalConnectionPoolSize", [] {
		int64_t n = 0;
		for (const auto& [key, pool] : S3BlobStoreEndpoint::globalConnectionPools())
			n += int64_t(pool->connections.size());
		return n;
	});
}

S3BlobStoreEndpoint::Metrics& S3BlobStoreEndpoint::metrics() {
	// Made on first use and kept: the counters exist whether or not their event is written.
	static auto* m = new Metrics();
	return *m;
}

void S3BlobStoreEndpoint::maybeStartStatsLogger() {
	Metrics& m = metrics();
	if (m.logger.isValid() || !CLIENT_KNOBS->BLOBSTORE_ENABLE_LOGGING) return;
	m.logger = m.cc.traceCounters("BlobStoreMetrics", m.id, CLIENT_KNOBS->BLOBSTORE_STATS_LOGGING_INTERVAL,
	                              "BlobStoreMetrics");
}

S3BlobStoreEndpoint::S3BlobStoreEndpoint(const std::string& host, const std::string& service, const std::string& region,
                                         Optional<std::string> proxyHost, Optional<std::string> proxyPort,
                                         Optional<Credentials> credentials, const BlobStoreKnobs& knobs,
                                         HTTP::Headers extraHeaders)
  : host(host), service(service), region(region), proxyHost(proxyHost), proxyPort(proxyPort),
    useProxy(proxyHost.present() && proxyPort.present()), credentials(credentials),
    needApiKey(credentials.present() && credentials.get().apiKey.empty()),
    needSecret(credentials.present() && credentials.get().secret.empty()), knobs(knobs),
    extraHeaders(std::move(extraHeaders)), requestLock(std::max(1, knobs.concurrent_requests)),
    uploadLock(std::max(1, knobs.concurrent_uploads)), listLock(std::max(1, knobs.concurrent_lists)) {
	if (host.empty() || proxyHost.present() != proxyPort.present()) throw connection_string_invalid();
	// Limits below 1 are refused by the URL parser; a directly built endpoint gets the smallest.
	auto limiter = [](int limit) { return Reference<IRateControl>(new SpeedLimit(std::max(1, limit), 1.0)); };
	requestLimiter = limiter(knobs.requests_per_second);
	listRequestLimiter = limiter(knobs.list_requests_per_second);
	writeRequestLimiter = limiter(knobs.write_requests_per_second);
	readRequestLimiter = limiter(knobs.read_requests_per_second);
	deleteRequestLimiter = limiter(knobs.delete_requests_per_second);
	sendLimiter = limiter(knobs.max_send_bytes_per_second);
	recvLimiter = limiter(knobs.max_recv_bytes_per_second);

	if (!useProxy && knobs.global_connection_pool) {
		const PoolKey key{host, service, region, knobs.secure_connection == 1};
		Reference<ConnectionPool>& shared = globalConnectionPools()[key];
		if (!shared.isValid()) shared = makeReference<ConnectionPool>();
		connectionPool = shared;
	} else {
		connectionPool = makeReference<ConnectionPool>();
	}
	ASSERT(connectionPool.isValid());
	maybeStartStatsLogger();
}

namespace {

Future<S3BlobStoreEndpoint::ReusableConnection> connect_impl(Reference<S3BlobStoreEndpoint> b, bool* reusingConn) {
	*reusingConn = false;
	S3BlobStoreEndpoint::Metrics& m = S3BlobStoreEndpoint::metrics();
	while (!b->connectionPool->connections.empty()) {
		S3BlobStoreEndpoint::ReusableConnection rconn = b->connectionPool->connections.front();
		b->connectionPool->connections.pop_front();
		if (rconn.expiresAt > now()) {
			*reusingConn = true;
			m.reusedConnections += 1;
			TraceEvent("S3BlobStoreEndpointReusingConnected")
			    .suppressRepeatsFor(60)
			    .detail("RemoteEndpoint", rconn.conn->getPeerAddress())
			    .detail("ExpiresIn", rconn.expiresAt - now())
			    .detail("Proxy", b->proxyHost.present() ? b->proxyHost.get() : std::string());
			co_return rconn;
		}
		m.expiredConnections += 1;
	}
	m.newConnections += 1;
	std::string host = b->host, service = b->service;
	TraceEvent(SevDebug, "S3BlobStoreEndpointBuildingNewConnection")
	    .detail("UseProxy", b->useProxy)
	    .detail("TLS", b->knobs.secure_connection == 1)
	    .detail("Host", host)
	    .detail("Service", service);
	if (service.empty()) {
		if (b->useProxy) {
			std::fputs("ERROR: Port can't be empty when using HTTP proxy.\n", stderr);
			throw connection_failed();
		}
		service = b->knobs.secure_connection ? "https" : "http";
	}
	const bool isTLS = b->knobs.secure_connection == 1;
	Reference<IConnection> conn;
	if (b->useProxy) {
		Future<Reference<IConnection>> connecting =
		    g_networkConnections->connect(b->proxyHost.get(), b->proxyPort.get(), false);
		conn = co_await connecting;
		if (isTLS) {
			// TLS inside a proxy's tunnel needs a handshake over an open connection, which this
			// network layer does not offer: refuse rather than send plain text to a TLS port.
			TraceEvent(SevWarnAlways, "S3BlobStoreEndpointProxyTLSUnsupported").detail("Host", host);
			throw connection_failed();
		}
	} else {
		Future<Reference<IConnection>> connecting = g_networkConnections->connect(host, service, isTLS);
		conn = co_await connecting;
	}
	Future<Void> handshake = conn->connectHandshake();
	co_await handshake;
	TraceEvent("S3BlobStoreEndpointNewConnectionSuccess")
	    .suppressRepeatsFor(60)
	    .detail("RemoteEndpoint", conn->getPeerAddress())
	    .detail("ExpiresIn", b->knobs.max_connection_life)
	    .detail("Proxy", b->proxyHost.present() ? b->proxyHost.get() : std::string());
	if (b->needApiKey || b->needSecret || b->knobs.sdk_auth) {
		Future<Void> refreshed = b->updateSecret();
		co_await refreshed;
	}
	co_return S3BlobStoreEndpoint::ReusableConnection{conn, now() + b->knobs.max_connection_life};
}

} // namespace

Future<S3BlobStoreEndpoint::ReusableConnection> S3BlobStoreEndpoint::connect(bool* reusingConn) {
	return connect_impl(Reference<S3BlobStoreEndpoint>::addRef(this), reusingConn);
}

void S3BlobStoreEndpoint::recycleConnection(ReusableConnection& rconn) {
	if (rconn.expiresAt > now())
		connectionPool->connections.push_back(rconn);
	else
		metrics().expiredConnections += 1;
	rconn.conn.clear();
}

namespace {

// The caller's buffers, shared into a private queue and rewound, so every try sends the body from
// its start and the caller's queue is never consumed.
void shareContent(UnsentPacketQueue& into, UnsentPacketQueue* from) {
	into.discardAll();
	if (!from) return;
	for (PacketBuffer* p = from->unsent_first; p; p = p->next) {
		p->addref();
		p->bytes_sent = 0;
	}
	into.unsent_first = from->unsent_first;
	into.unsent_last = from->unsent_last;
}

Future<Reference<HTTP::IncomingResponse>> doRequest_impl(Reference<S3BlobStoreEndpoint> b, std::string verb,
                                                         std::string resource, HTTP::Headers headers,
                                                         UnsentPacketQueue* pContent, int contentLen,
                                                         std::set<unsigned int> successCodes) {
	UnsentPacketQueue content;
	auto req = makeReference<HTTP::OutgoingRequest>();
	req->verb = verb;
	req->data.headers = headers;
	req->data.headers["Host"] = b->host;
	req->data.headers["Accept"] = "application/xml";
	req->data.contentLen = contentLen;
	req->data.content = &content;
	if (resource.empty()) resource = "/";
	for (const auto& [name, value] : b->extraHeaders) {
		std::string& v = req->data.headers[name];
		if (!v.empty())
			v += "," + value;
		else
			v = value;
	}
	const int requestTimeout =
	    std::max(b->knobs.request_timeout_min,
	             3 * (contentLen / (b->knobs.max_send_bytes_per_second / b->knobs.concurrent_uploads + 1)));

	Future<Void> locking = b->requestLock.take(TaskPriority::DefaultYield, 1);
	co_await locking;
	FlowLock::Releaser releaser(b->requestLock, 1);

	const int maxTries = std::min(b->knobs.connect_tries, b->knobs.request_tries);
	int thisTry = 1;
	double nextRetryDelay = S3BlobStoreEndpoint::initialRetryDelay;
	S3BlobStoreEndpoint::Metrics& m = S3BlobStoreEndpoint::metrics();
	const bool v4 = CLIENT_KNOBS->HTTP_REQUEST_AWS_V4_HEADER;

	while (true) {
		Optional<Error> err;
		Optional<NetworkAddress> remoteAddress;
		bool connectionEstablished = false;
		Reference<HTTP::IncomingResponse> r;
		std::string requestUri = resource;
		UID connID;
		double reqStartTimer = 0;
		const double connectStartTimer = g_network->timer();
		bool reusingConn = false;
		bool fastRetry = false;
		S3BlobStoreEndpoint::ReusableConnection rconn;

		try {
			Future<S3BlobStoreEndpoint::ReusableConnection> frconn = b->connect(&reusingConn);
			shareContent(content, pContent);
			Future<S3BlobStoreEndpoint::ReusableConnection> connecting =
			    timeoutError(frconn, b->knobs.connect_timeout, TaskPriority::DefaultDelay);
			rconn = co_await connecting;
			connectionEstablished = true;
			connID = rconn.conn->getDebugID();
			reqStartTimer = g_network->timer();

			if (b->credentials.present() && !b->credentials.get().securityToken.empty())
				req->data.headers["x-amz-security-token"] = b->credentials.get().securityToken;
			if (v4)
				b->signRequestV4(verb, resource, req->data.headers);
			else
				b->signRequestV2(verb, resource, req->data.headers);

			std::vector<std::string> params;
			requestUri = canonicalUri(resource, params, v4);
			if (!params.empty()) {
				requestUri += "?";
				for (size_t i = 0; i < params.size(); ++i)
					requestUri += (i ? "&" : "") + params[i];
			}
			if (b->useProxy && b->knobs.secure_connection == 0)
				requestUri = "http://" + b->host + ":" + b->service + requestUri;
			req->resource = requestUri;
			remoteAddress = rconn.conn->getPeerAddress();

			Future<Void> allowed = b->requestLimiter->waitAllowance(1);
			co_await allowed;
			Future<Reference<HTTP::IncomingResponse>> reqF =
			    HTTP::doRequest(rconn.conn, req, b->sendLimiter, &S3BlobStoreEndpoint::s_stats.bytes_sent,
			                    b->recvLimiter);
			if (reqF.isReady() && reusingConn) fastRetry = true;
			Future<Reference<HTTP::IncomingResponse>> answered =
			    timeoutError(reqF, requestTimeout, TaskPriority::DefaultDelay);
			r = co_await answered;
			auto connHeader = r->data.headers.find("Connection");
			if (connHeader != r->data.headers.end() && connHeader->second == "close") {
				m.expiredConnections += 1;
				rconn.conn.clear();
			} else {
				b->recycleConnection(rconn);
			}
		} catch (...) {
			Error e = currentError();
			TraceEvent(SevInfo, "S3BlobStoreDoRequestError").setError(e);
			if (e.code() == error_code_operation_cancelled) throw;
			err = e;
		}

		const double connectDuration = reqStartTimer - connectStartTimer;
		const double reqDuration = g_network->timer() - reqStartTimer;
		if (connectionEstablished) m.requestLatency.addMeasurement(reqDuration);

		if (!err.present() && successCodes.count(unsigned(r->code))) {
			++S3BlobStoreEndpoint::s_stats.requests_successful;
			m.requestsSuccessful += 1;
			co_return r;
		}
		++S3BlobStoreEndpoint::s_stats.requests_failed;
		m.requestsFailed += 1;

		bool retryable;
		if (err.present()) {
			retryable = thisTry < maxTries;
			if (!retryable) fastRetry = false;
		} else {
			fastRetry = false;
			retryable = (r->code == 500 || r->code == 502 || r->code == 503 || r->code == 429) && thisTry < maxTries;
		}

		TraceEvent event(SevWarn,
		                 retryable ? (fastRetry ? "S3BlobStoreEndpointRequestFailedFastRetryable"
		                                        : "S3BlobStoreEndpointRequestFailedRetryable")
		                           : "S3BlobStoreEndpointRequestFailed");
		event.suppressRepeatsFor(60);
		if (err.present())
			event.setError(err.get());
		else
			event.detail("ResponseCode", r->code);
		event.detail("ConnectionEstablished", connectionEstablished).detail("ReusingConn", reusingConn);
		if (connectionEstablished)
			event.detail("ConnID", connID).detail("ConnectDuration", connectDuration).detail("ReqDuration", reqDuration);
		if (remoteAddress.present())
			event.detail("RemoteEndpoint", remoteAddress.get());
		else
			event.detail("RemoteHost", b->host);
		event.detail("Verb", verb)
		    .detail("Resource", resource)
		    .detail("ThisTry", thisTry)
		    .detail("URI", requestUri)
		    .detail("Proxy", b->proxyHost.present() ? b->proxyHost.get() : std::string());

		if (fastRetry) {
			m.fastRetries += 1;
			event.log();
			co_await delay(0, TaskPriority::DefaultDelay);
			continue;
		}
		const bool got429 = !err.present() && r->code == 429;
		if (!got429) ++thisTry;

		if (retryable) {
			double d = nextRetryDelay;
			const int cap = err.present() && err.get().code() == error_code_connection_failed
			                    ? b->knobs.max_delay_connection_failed
			                    : b->knobs.max_delay_retryable_error;
			nextRetryDelay = std::min(nextRetryDelay * 2, double(cap));
			if (r.isValid()) {
				auto retryAfter = r->data.headers.find("Retry-After");
				if (retryAfter != r->data.headers.end()) {
					event.detail("RetryAfterHeader", retryAfter->second);
					d = std::max(d, retryAfterSeconds(retryAfter->second));
				}
			}
			event.detail("RetryDelay", d);
			event.log();
			co_await delay(d, TaskPriority::DefaultDelay);
			continue;
		}

		if (r.isValid() && r->code == 401) {
			event.log();
			throw http_auth_failed();
		}
		if (r.isValid() && r->code == 406) {
			event.log();
			throw http_not_accepted();
		}
		if (err.present()) {
			const int code = err.get().code();
			if (code == error_code_timed_out && !connectionEstablished) {
				TraceEvent(SevWarn, "S3BlobStoreEndpointConnectTimeout")
				    .suppressRepeatsFor(60)
				    .detail("Timeout", requestTimeout);
				event.log();
				throw connection_failed();
			}
			if (code == error_code_timed_out || code == error_code_connection_failed ||
			    code == error_code_lookup_failed) {
				event.log();
				throw err.get();
			}
		}
		event.log();
		throw http_request_failed();
	}
}

} // namespace

Future<Reference<HTTP::IncomingResponse>> S3BlobStoreEndpoint::doRequest(std::string verb, std::string resource,
                                                                         HTTP::Headers headers,
                                                                         UnsentPacketQueue* pContent, int contentLen,
                                                                         std::set<unsigned int> successCodes) {
	return doRequest_impl(Reference<S3BlobStoreEndpoint>::addRef(this), std::move(verb), std::move(resource),
	                      std::move(headers), pContent, contentLen, std::move(successCodes));
}
