// The request round trip: completes the request's headers, sends head and body in pieces under
// the send rate control while the response is already being read, notices an early response,
// checks the echoed request id, and leaves one "HTTPRequest" event and the verbose lines.
#include <cstdio>
#include <strings.h>

#include <fmt/format.h>

#include "flow/actor/Actor.h"
#include "flow/actor/Buggify.h"
#include "flow/actor/DeterministicRandom.h"
#include "flow/actor/Error.h"
#include "flow/knobs/FlowKnobs.h"
#include "flow/net/Network.h"
#include "flow/platform/Platform.h"
#include "flow/trace/Trace.h"
#include "qvnrpc/http/HTTP.h"

namespace HTTP {

namespace {

bool queueDrained(const UnsentPacketQueue* queue) {
	return !queue->unsent_first || queue->unsent_first->bytes_written == queue->unsent_first->bytes_sent;
}

std::string debugIdText(const UID& id) {
	return fmt::format("{:016x}{:016x}", id.first(), id.second());
}

// Credentials never reach standard output, whatever the verbose level.
std::string printableHeaderValue(const std::string& name, const std::string& value) {
	if (strcasecmp(name.c_str(), "Authorization") == 0 || strcasecmp(name.c_str(), "x-amz-security-token") == 0)
		return "***";
	return value;
}

} // namespace

std::string makeRequestId() {
	const UID id = deterministicRandom()->randomUID();
	std::string text = debugIdText(id);
	for (size_t at : {size_t(20), size_t(16), size_t(12), size_t(8)})
		text.insert(at, "-");
	return text;
}

Future<Reference<IncomingResponse>> doRequest(Reference<IConnection> conn, Reference<OutgoingRequest> request,
                                              Reference<IRateControl> sendRate, int64_t* pSent,
                                              Reference<IRateControl> recvRate [[maybe_unused]]) {
	TraceEvent event(SevDebug, "HTTPRequest");
	const std::string requestIdHeader = FLOW_KNOBS->HTTP_REQUEST_ID_HEADER;
	bool earlyResponse = false;
	int total_sent = 0;
	double send_start = platformTimer();
	std::string requestID;
	Reference<IncomingResponse> response;
	Optional<Error> failure;
	UnsentPacketQueue* queue = request->data.content;

	try {
		event.detail("DebugID", conn->getDebugID())
		    .detail("RemoteAddress", conn->getPeerAddress())
		    .detail("Verb", request->verb)
		    .detail("Resource", request->resource)
		    .detail("RequestContentLen", request->data.contentLen);

		if (!requestIdHeader.empty()) {
			requestID = makeRequestId();
			request->data.headers[requestIdHeader] = requestID;
			event.detail("RequestIDSent", requestID);
		}
		request->data.headers["Content-Length"] = std::to_string(request->data.contentLen);

		PacketBuffer* head = PacketBuffer::create(16384);
		PacketBuffer* headLast = nullptr;
		try {
			headLast = writeRequestHeader(request, head);
		} catch (...) {
			for (PacketBuffer* b = head; b;) {
				PacketBuffer* next = b->next;
				b->delref();
				b = next;
			}
			throw;
		}
		headLast->next = queue->unsent_first;
		queue->unsent_first = head;
		if (!queue->unsent_last) queue->unsent_last = headLast;

		if (FLOW_KNOBS->HTTP_VERBOSE_LEVEL > 1) {
			std::fputs(fmt::format("[{}] HTTP starting {} {} ContentLen:{}\n", debugIdText(conn->getDebugID()),
			                       request->verb, request->resource, request->data.contentLen)
			               .c_str(),
			           stdout);
			if (FLOW_KNOBS->HTTP_VERBOSE_LEVEL > 2)
				for (const auto& [name, value] : request->data.headers)
					std::fputs(fmt::format("Request Header: {}: {}\n", name, printableHeaderValue(name, value)).c_str(),
					           stdout);
		}

		response = makeReference<IncomingResponse>();
		const bool headerOnly =
		    request->verb == HTTP_VERB_HEAD || request->verb == HTTP_VERB_DELETE || request->verb == HTTP_VERB_CONNECT;
		Future<Void> responseReading = read_http_response(response, conn, headerOnly);

		send_start = platformTimer();

		while (true) {
			if (responseReading.isReady()) {
				TraceEvent(SevInfo, "HTTPRequestConectionClosing")
				    .detail("Ready", true)
				    .detail("Error", responseReading.isError())
				    .detail("QueueEmpty", queueDrained(queue))
				    .detail("Verb", request->verb);
				conn->close();
				response->data.headers["Connection"] = "close";
				earlyResponse = true;
				break;
			}
			int pieceSize = FLOW_KNOBS->HTTP_SEND_SIZE;
			if (BUGGIFY_WITH_PROB(0.01)) pieceSize = deterministicRandom()->uniformInt(1, 10);
			Future<Void> allowance = sendRate->waitAllowance(pieceSize);
			co_await allowance;
			const int sent = queueDrained(queue) ? 0 : conn->write(queue->unsent_first, pieceSize);
			if (pSent) *pSent += sent;
			sendRate->returnUnits(pieceSize - sent);
			total_sent += sent;
			queue->sent(sent);
			if (queueDrained(queue)) break;
			co_await conn->onWritable();
			co_await yield(TaskPriority::WriteSocket);
		}

		co_await responseReading;

		const double elapsed = platformTimer() - send_start;
		event.detail("ResponseCode", response->code)
		    .detail("ResponseContentLen", response->data.contentLen)
		    .detail("Elapsed", elapsed);

		Optional<Error> idMismatch;
		if (!requestIdHeader.empty()) {
			auto received = response->data.headers.find(requestIdHeader);
			const std::string responseID = received == response->data.headers.end() ? "" : received->second;
			event.detail("RequestIDReceived", responseID);
			const bool serverFailedWithoutId = response->code >= 500 && response->code < 600 && responseID.empty();
			if (responseID != requestID && !serverFailedWithoutId) {
				idMismatch = http_bad_request_id();
				TraceEvent(SevError, "HTTPRequestFailedIDMismatch")
				    .setError(idMismatch.get())
				    .detail("DebugID", conn->getDebugID())
				    .detail("RemoteAddress", conn->getPeerAddress())
				    .detail("Verb", request->verb)
				    .detail("Resource", request->resource)
				    .detail("RequestContentLen", request->data.contentLen)
				    .detail("ResponseCode", response->code)
				    .detail("ResponseContentLen", response->data.contentLen)
				    .detail("RequestIDSent", requestID)
				    .detail("RequestIDReceived", responseID);
			}
		}

		if (FLOW_KNOBS->HTTP_VERBOSE_LEVEL > 0) {
			std::fputs(fmt::format("[{0}] HTTP {1}code={2} early={3}, time={4} {5} {6} contentLen={7} [{8} out, "
			                       "response content len {9}]\n",
			                       debugIdText(conn->getDebugID()),
			                       idMismatch.present() ? fmt::format("*ERROR*={} ", idMismatch.get().name()) : "",
			                       response->code, earlyResponse, elapsed, request->verb, request->resource,
			                       request->data.contentLen, total_sent, response->data.contentLen)
			               .c_str(),
			           stdout);
			if (FLOW_KNOBS->HTTP_VERBOSE_LEVEL > 2)
				std::fputs(fmt::format("[{}] HTTP RESPONSE:  {} {}\n{}\n", debugIdText(conn->getDebugID()),
				                       request->verb, request->resource, logResponse(response))
				               .c_str(),
				           stdout);
		}
		if (idMismatch.present()) throw idMismatch.get();
	} catch (Error& e) {
		failure = e;
	}

	if (failure.present()) {
		const Error e = failure.get();
		if (FLOW_KNOBS->HTTP_VERBOSE_LEVEL > 0 && e.code() != error_code_http_bad_request_id)
			std::fputs(fmt::format("[{}] HTTP *ERROR*={} early={}, time={}s {} {} contentLen={} [{} out]\n",
			                       debugIdText(conn->getDebugID()), e.name(), earlyResponse,
			                       platformTimer() - send_start, request->verb, request->resource,
			                       request->data.contentLen, total_sent)
			               .c_str(),
			           stdout);
		event.setError(e);
		event.log();
		throw e;
	}
	event.log();
	co_return response;
}

} // namespace HTTP
