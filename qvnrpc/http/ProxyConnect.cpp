// The CONNECT exchange with an HTTP proxy: one request, sent again after a growing delay while
// the proxy fails or is busy, until it answers 200 or the tries run out.
#include <cstdlib>

#include "flow/actor/Actor.h"
#include "flow/actor/Error.h"
#include "flow/actor/TimedActors.h"
#include "flow/knobs/FlowKnobs.h"
#include "flow/net/Network.h"
#include "flow/trace/Trace.h"
#include "qvnrpc/http/HTTP.h"

namespace HTTP {

Future<Void> sendProxyConnectRequest(Reference<IConnection> conn, std::string remoteHost, std::string remoteService) {
	const double requestTimeout = 60;
	const int maxTries = FLOW_KNOBS->RESTCLIENT_CONNECT_TRIES;
	int thisTry = 1;
	double nextRetryDelay = 2.0;
	Reference<IRateControl> unlimited = makeReference<Unlimited>();
	int64_t bytesSent = 0;
	UnsentPacketQueue content;

	auto req = makeReference<OutgoingRequest>();
	req->verb = HTTP_VERB_CONNECT;
	req->resource = remoteHost + ":" + remoteService;
	req->data.content = &content;
	req->data.contentLen = 0;
	req->data.headers["Host"] = req->resource;
	req->data.headers["Accept"] = "application/xml";
	req->data.headers["Proxy-Connection"] = "Keep-Alive";

	while (true) {
		Optional<Error> err;
		Reference<IncomingResponse> r;
		// What a timed-out try left unsent would otherwise go out behind the next try's head.
		content.discardAll();
		try {
			Future<Reference<IncomingResponse>> attempt =
			    timeoutError(doRequest(conn, req, unlimited, &bytesSent, unlimited), requestTimeout);
			r = co_await attempt;
		} catch (Error& e) {
			if (e.code() == error_code_operation_cancelled) throw;
			TraceEvent(SevInfo, "ProxyRequestFailed").setError(e);
			err = e;
		}

		if (!err.present() && r->code == 200) {
			TraceEvent(SevDebug, "ProxyRequestSuccess")
			    .detail("RemoteHost", remoteHost)
			    .detail("RemoteService", remoteService);
			co_return Void();
		}

		const bool retryable = err.present() || r->code == 500 || r->code == 502 || r->code == 503 || r->code == 429;
		const bool canRetry = retryable && thisTry < maxTries;
		TraceEvent event(SevWarn, canRetry ? "ProxyConnectCommandFailedRetryable" : "ProxyConnectCommandFailed");
		if (err.present())
			event.setError(err.get());
		else
			event.detail("ResponseCode", r->code);
		event.detail("ThisTry", thisTry);

		double delay = nextRetryDelay;
		if (!(r.isValid() && r->code == 429)) ++thisTry;
		nextRetryDelay = std::min(nextRetryDelay * 2, 60.0);

		if (!canRetry) {
			event.log();
			if (r.isValid() && r->code == 401) throw http_auth_failed();
			if (r.isValid() && r->code == 406) throw http_not_accepted();
			throw connection_failed();
		}

		if (r.isValid()) {
			auto retryAfter = r->data.headers.find("Retry-After");
			if (retryAfter != r->data.headers.end()) {
				event.detail("RetryAfterHeader", retryAfter->second);
				char* end = nullptr;
				double seconds = std::strtod(retryAfter->second.c_str(), &end);
				if (end == retryAfter->second.c_str() || *end) seconds = 300;
				delay = std::max(delay, seconds);
			}
		}
		event.detail("RetryDelay", delay);
		event.log();
		co_await ::delay(delay);
	}
}

} // namespace HTTP
