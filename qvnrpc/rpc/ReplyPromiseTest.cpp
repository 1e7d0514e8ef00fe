// The serving side's reply sender (what reaches the requester for each outcome, including the
// ones that send nothing), a reply that fails to load, and the error-tagging wait.
#include "qvnrpc/rpc/ReplyPromise.h"

#include <cstring>

#include "flow/actor/GenericActors.h"
#include "flow/actor/UnitTest.h"
#include "flow/knobs/ScopedFlowKnob.h"
#include "flow/trace/TraceEventCapture.h"
#include "qvnrpc/transport/TransportData.h"
#include "support/TestTransport.h"

namespace {

enum class Outcome { Value, Error, NeverReply, Cancelled, Dropped };

// Serves one reply for `requester` with the given outcome; then a second sender answers 77, so
// a requester that sees 77 saw nothing from the first.
Future<ErrorOr<int32_t>> serveOnce(Outcome outcome) {
	ReplyPromise<int32_t> requester;
	const Endpoint endpoint = requester.getEndpoint();
	Future<int32_t> answer = requester.getFuture();
	{
		Promise<int32_t> served;
		networkSender<int32_t>(served.getFuture(), endpoint);
		switch (outcome) {
		case Outcome::Value:
			served.send(5);
			break;
		case Outcome::Error:
			served.sendError(not_committed());
			break;
		case Outcome::NeverReply:
			served.sendError(never_reply());
			break;
		case Outcome::Cancelled:
			served.sendError(operation_cancelled());
			break;
		case Outcome::Dropped:
			break;
		}
	}
	Promise<int32_t> sentinel;
	networkSender<int32_t>(sentinel.getFuture(), endpoint);
	sentinel.send(77);
	// The requester's promise stays alive until the answer arrives.
	Future<ErrorOr<int32_t>> got = errorOr(answer);
	const ErrorOr<int32_t> value = co_await got;
	co_return value;
}

} // namespace

TEST_CASE("/qvnrpc/ReplyPromise/networkSender") {
	ensureTestTransport();
	struct Case {
		Outcome outcome;
		int disableAsserts;
		int value; // 0: an error
		int error;
		bool reportsAssertion;
	};
	const Case cases[] = {
		{ Outcome::Value, 0, 5, 0, false },
		{ Outcome::Error, 0, 0, error_code_not_committed, false },
		{ Outcome::Dropped, 0, 0, error_code_broken_promise, false },
		{ Outcome::NeverReply, 0, 77, 0, false },
		{ Outcome::Cancelled, 0, 77, 0, true },
		{ Outcome::Cancelled, cancelledReplyAssertLine, 0, error_code_operation_cancelled, false },
		{ Outcome::Cancelled, -1, 0, error_code_operation_cancelled, false },
	};
	for (const Case& c : cases) {
		ScopedFlowKnob<int> disable(&FlowKnobs::DISABLE_ASSERTS, c.disableAsserts);
		TraceEventCapture capture;
		Future<ErrorOr<int32_t>> answer = serveOnce(c.outcome);
		const ErrorOr<int32_t> got = co_await answer;
		if (c.value) {
			ASSERT_EQ(got.get(), c.value);
		} else {
			ASSERT_EQ(got.getError().code(), c.error);
		}
		ASSERT_EQ(capture.eventsOfType("InternalError").size(), size_t(c.reportsAssertion ? 1 : 0));
	}
	co_return Void();
}

TEST_CASE("/qvnrpc/ReplyPromise/replyThatFailsToLoad") {
	ensureTestTransport();
	ReplyPromise<int32_t> requester;
	Future<int32_t> answer = requester.getFuture();
	NetworkMessageReceiver* receiver =
	    FlowTransport::transport().state().endpoints.get(requester.getEndpoint().token);
	// The reply's identifier, and a root offset beyond the message.
	uint8_t message[8] = { 0xF0, 0, 0, 0 };
	const FileIdentifier id = file_identifier_v<ErrorOr<EnsureTable<int32_t>>>;
	std::memcpy(message + 4, &id, 4);
	ObjectReader reader(message, sizeof(message), _PresetVersion(currentProtocolVersion()));
	try {
		receiver->receive(reader);
		ASSERT(false);
	} catch (...) {
		Error e = currentError();
		ASSERT_EQ(e.code(), error_code_serialization_failed);
	}
	ErrorOr<int32_t> failed = co_await errorOr(answer);
	ASSERT_EQ(failed.getError().code(), error_code_serialization_failed);
	co_return Void();
}

TEST_CASE("/qvnrpc/ReplyPromise/tagError") {
	// Ready with a value: failed with the tagged error at once.
	Future<Void> ready = tagError(Future<Void>(Void()), operation_obsolete());
	ASSERT(ready.isError() && ready.getError().code() == error_code_operation_obsolete);

	// The watched future's own error passes through.
	Promise<Void> watched;
	Future<Void> tagged = tagError(watched.getFuture(), operation_obsolete());
	ASSERT(!tagged.isReady());
	watched = Promise<Void>();
	ErrorOr<Void> broken = co_await errorOr(tagged);
	ASSERT_EQ(broken.getError().code(), error_code_broken_promise);
	co_return Void();
}
