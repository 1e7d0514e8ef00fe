// Reply streams on the requesting side, driven through the real wire forms: the test plays the
// server by sending crafted replies to the stream's endpoint and by registering its own
// acknowledgement receiver, both reached by local delivery.
#include "qvnrpc/rpc/ReplyPromiseStream.h"

#include <vector>

#include "flow/actor/Actor.h"
#include "flow/actor/GenericActors.h"
#include "flow/trace/TraceEventCapture.h"
#include "flow/actor/UnitTest.h"
#include "qvnrpc/rpc/RequestStream.h"
#include "support/TestTransport.h"

namespace {

struct StreamReply {
	static constexpr FileIdentifier file_identifier = 1783066;
	Optional<UID> ackToken;
	uint16_t streamSequence = 0;
	int32_t value = 0;

	int64_t expectedSize() const { return 100; }

	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, ackToken, streamSequence, value);
	}
};

struct StreamRequest {
	static constexpr FileIdentifier file_identifier = 6795746;
	ReplyPromiseStream<StreamReply> reply;

	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, reply);
	}
};

using ReplyMessage = ErrorOr<EnsureTable<StreamReply>>;

// The server's side of one stream: its acknowledgement endpoint and the replies it sends.
struct FakeStreamServer {
	AcknowledgementReceiver acknowledgements;
	Endpoint requester;
	uint16_t sequence = 0;

	explicit FakeStreamServer(const Endpoint& requester) : requester(requester) {
		acknowledgements.getEndpoint(TaskPriority::ReadSocket);
	}

	void sendReply(int32_t value, Optional<uint16_t> sequenceOverride = {}) {
		StreamReply reply;
		if (sequence == 0) reply.ackToken = acknowledgements.getRawEndpoint().token;
		reply.streamSequence = sequenceOverride.present() ? sequenceOverride.get() : sequence++;
		reply.value = value;
		sendMessage(ReplyMessage(EnsureTable<StreamReply>(reply)));
	}
	void sendMessage(const ReplyMessage& message) {
		FlowTransport::transport().sendUnreliable(SerializeSource<ReplyMessage>(message), requester, false);
	}
	void sendAcknowledgement(const ErrorOr<AcknowledgementReply>& message) {
		FlowTransport::transport().sendUnreliable(SerializeSource<ErrorOr<AcknowledgementReply>>(message),
		                                          acknowledgements.getRawEndpoint(), false);
	}
};

Future<StreamReply> nextReply(FutureStream<StreamReply> replies) {
	StreamReply reply = co_await replies;
	co_return reply;
}

// Lets locally delivered messages arrive.
Future<Void> settle() {
	for (int i = 0; i < 3; ++i)
		co_await delay(0);
	co_return Void();
}

} // namespace

TEST_CASE("/qvnrpc/ReplyPromiseStream/sequenceAndAcknowledgements") {
	ensureTestTransport();
	ReplyPromiseStream<StreamReply> stream;
	FutureStream<StreamReply> replies = stream.getFuture();
	// Registered as a stream endpoint at the reading priority.
	const Endpoint endpoint = stream.getEndpoint();
	ASSERT(isStreamToken(endpoint.token));
	FakeStreamServer server(endpoint);
	ASSERT(!stream.connected());
	Future<Void> connected = stream.whenConnected();

	// With a reader waiting, a reply is acknowledged on arrival.
	Future<StreamReply> first = nextReply(replies);
	server.sendReply(10);
	ASSERT_EQ((co_await first).value, 10);
	co_await connected;
	co_await settle();
	ASSERT_EQ(server.acknowledgements.bytesAcknowledged, 100);

	// Without one, only when popped; the total keeps running.
	server.sendReply(11);
	server.sendReply(12);
	co_await settle();
	ASSERT_EQ(server.acknowledgements.bytesAcknowledged, 100);
	ASSERT_EQ((co_await replies).value, 11);
	co_await settle();
	ASSERT_EQ(server.acknowledgements.bytesAcknowledged, 200);
	ASSERT_EQ((co_await replies).value, 12);

	// The end: queued replies first, then end_of_stream; later replies are dropped.
	server.sendReply(13);
	server.sendMessage(ReplyMessage(end_of_stream()));
	server.sendReply(14);
	co_await settle();
	ASSERT_EQ((co_await replies).value, 13);
	ErrorOr<StreamReply> end = co_await errorOr(nextReply(replies));
	ASSERT_EQ(end.getError().code(), error_code_end_of_stream);
	co_await settle();
	ASSERT_EQ(server.acknowledgements.bytesAcknowledged, 400);
	co_return Void();
}

TEST_CASE("/qvnrpc/ReplyPromiseStream/sequenceMismatch") {
	ensureTestTransport();
	ReplyPromiseStream<StreamReply> stream;
	FutureStream<StreamReply> replies = stream.getFuture();
	FakeStreamServer server(stream.getEndpoint());
	TraceEventCapture capture;
	server.sendReply(1, 1);
	ErrorOr<StreamReply> gap = co_await errorOr(nextReply(replies));
	ASSERT_EQ(gap.getError().code(), error_code_connection_failed);
	const auto mismatches = capture.eventsOfType("StreamSequenceMismatch");
	ASSERT_EQ(mismatches.size(), 1u);
	ASSERT_EQ(TraceEventCapture::field(mismatches[0], "Expected"), "0");
	ASSERT_EQ(TraceEventCapture::field(mismatches[0], "Actual"), "1");
	co_return Void();
}

TEST_CASE("/qvnrpc/ReplyPromiseStream/abandoned") {
	ensureTestTransport();
	// The reader gives the stream up after it connected: the server is told operation_obsolete
	// once, which fails its window.
	FakeStreamServer* server;
	{
		ReplyPromiseStream<StreamReply> stream;
		FutureStream<StreamReply> replies = stream.getFuture();
		server = new FakeStreamServer(stream.getEndpoint());
		server->sendReply(1);
		ASSERT_EQ((co_await replies).value, 1);
	}
	co_await settle();
	ASSERT(server->acknowledgements.windowPromise.present());
	ASSERT(server->acknowledgements.windowPromise.get().isSet());
	ErrorOr<Void> window = co_await errorOr(server->acknowledgements.windowPromise.get().getFuture());
	ASSERT_EQ(window.getError().code(), error_code_operation_obsolete);
	delete server;
	co_return Void();
}

TEST_CASE("/qvnrpc/ReplyPromiseStream/acknowledgementTotals") {
	ensureTestTransport();
	FakeStreamServer server{Endpoint()};
	AcknowledgementReceiver& receiver = server.acknowledgements;
	receiver.streamBytesSent = 1000;
	receiver.streamByteLimit = 500;
	receiver.windowPromise = Promise<Void>();
	Future<Void> room = receiver.windowPromise.get().getFuture();

	// Growing totals: the window opens once less than the limit is outstanding.
	server.sendAcknowledgement(AcknowledgementReply{400});
	co_await settle();
	ASSERT(!room.isReady() && receiver.bytesAcknowledged == 400);
	server.sendAcknowledgement(AcknowledgementReply{600});
	co_await settle();
	ASSERT(room.isReady() && !room.isError() && !receiver.windowPromise.present());

	// A total that does not grow fails this stream's window and is not stored.
	TraceEventCapture capture;
	server.sendAcknowledgement(AcknowledgementReply{600});
	co_await settle();
	ASSERT_EQ(receiver.bytesAcknowledged, 600);
	ASSERT(receiver.windowPromise.present() && receiver.windowPromise.get().isSet());
	ASSERT_EQ(capture.eventsOfType("AcknowledgementTotalNotGrowing").size(), 1u);
	co_return Void();
}

TEST_CASE("/qvnrpc/ReplyPromiseStream/local") {
	ensureTestTransport();
	// A stream request to a local request stream stays in the process.
	RequestStream<StreamRequest> streams;
	FutureStream<StreamRequest> requests = streams.getFuture();
	ReplyPromiseStream<StreamReply> stream = streams.getReplyStream(StreamRequest());
	StreamRequest request = co_await requests;
	StreamReply reply;
	reply.value = 3;
	request.reply.send(reply);
	request.reply.sendError(end_of_stream());
	FutureStream<StreamReply> replies = stream.getFuture();
	ASSERT_EQ((co_await replies).value, 3);
	ErrorOr<StreamReply> end = co_await errorOr(nextReply(replies));
	ASSERT_EQ(end.getError().code(), error_code_end_of_stream);
	co_return Void();
}

TEST_CASE("/qvnrpc/ReplyPromiseStream/overTheWire") {
	ensureTestTransport();
	// Both sides in this process, through the wire forms: the server's handle is read from the
	// request and numbers its replies; the requester's reads are acknowledged back to it.
	RequestStream<StreamRequest> streams;
	FutureStream<StreamRequest> requests = streams.getFuture();
	RequestStream<StreamRequest> overWire(streams.getEndpoint());
	ReplyPromiseStream<StreamReply> stream = overWire.getReplyStream(StreamRequest());
	FutureStream<StreamReply> replies = stream.getFuture();
	{
		StreamRequest request = co_await requests;
		for (int32_t value : {1, 2, 3}) {
			StreamReply reply;
			reply.value = value;
			request.reply.send(reply);
		}
		for (int32_t value : {1, 2, 3})
			ASSERT_EQ((co_await replies).value, value);
		co_await stream.whenConnected();
		// Dropped without an error while the requester is connected: it learns broken_promise.
	}
	ErrorOr<StreamReply> end = co_await errorOr(nextReply(replies));
	ASSERT_EQ(end.getError().code(), error_code_broken_promise);
	co_return Void();
}
