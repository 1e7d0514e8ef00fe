// Typed requests and replies: local streams, the reply's round trip through its wire form (the
// serving side's reply promise sends back through the transport), composed file identifiers, and
// the broken-promise rules.
#include "qvnrpc/rpc/RequestStream.h"

#include "flow/actor/Actor.h"
#include "flow/actor/GenericActors.h"
#include "flow/serialize/ObjectSerializer.h"
#include "flow/actor/UnitTest.h"
#include "qvnrpc/transport/TransportData.h"
#include "support/TestTransport.h"

namespace {

struct EchoRequest {
	static constexpr FileIdentifier file_identifier = 8454530;
	int32_t value = 0;
	ReplyPromise<int32_t> reply;

	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, value, reply);
	}
};

EchoRequest echoRequest(int32_t value) {
	EchoRequest request;
	request.value = value;
	return request;
}

// What the serving process makes of a request sent by this one.
EchoRequest overTheWire(const EchoRequest& request) {
	ObjectWriter writer((_Unversioned()));
	writer.serialize(request);
	ObjectReader reader(writer.getData(), writer.getLength(), _Unversioned());
	EchoRequest received;
	reader.deserialize(received);
	return received;
}

// Answers each request with its value, drops the reply of a negative one.
Future<Void> echoServer(FutureStream<EchoRequest> requests) {
	while (true) {
		EchoRequest request = co_await requests;
		if (request.value >= 0) request.reply.send(request.value);
	}
}

struct GetValueReplyShape {
	static constexpr FileIdentifier file_identifier = 1378929;
	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar);
	}
};

} // namespace

TEST_CASE("/qvnrpc/RequestStream/fileIdentifiers") {
	static_assert(file_identifier_v<ReplyPromise<Void>> == 18787658);
	static_assert(file_identifier_v<ErrorOr<EnsureTable<GetValueReplyShape>>> == 34933361);
	static_assert(file_identifier_v<ErrorOr<AcknowledgementReply>> == 34944361);
	co_return Void();
}

TEST_CASE("/qvnrpc/RequestStream/local") {
	ensureTestTransport();
	RequestStream<EchoRequest> stream;
	Future<Void> server = echoServer(stream.getFuture());

	ASSERT_EQ(co_await stream.getReply(echoRequest(7)), 7);
	EchoRequest request = echoRequest(8);
	ErrorOr<int32_t> tried = co_await stream.tryGetReply(request);
	ASSERT_EQ(tried.get(), 8);

	// The server drops the reply promise unanswered (a local request shares it with the sender,
	// so the sender must not keep its copy).
	Future<int32_t> droppedReply = stream.getReply(echoRequest(-1));
	ErrorOr<int32_t> dropped = co_await errorOr(droppedReply);
	ASSERT_EQ(dropped.getError().code(), error_code_broken_promise);

	// Answering an already answered request is refused, not sent twice.
	int refused = 0;
	try {
		stream.getReply(request);
	} catch (...) {
		Error e = currentError();
		refused = e.code();
	}
	ASSERT_EQ(refused, error_code_internal_error);
	co_return Void();
}

TEST_CASE("/qvnrpc/RequestStream/replyOverTheWire") {
	ensureTestTransport();
	// Writing registers the reply endpoint at the reply priority; the serving side's copy sends
	// the value back through the transport to it.
	EchoRequest request;
	Future<int32_t> reply = request.reply.getFuture();
	EchoRequest received = overTheWire(request);
	const UID token = request.reply.getRawEndpoint().token;
	ASSERT(token.isValid() && !isStreamToken(token));
	ASSERT(FlowTransport::transport().state().endpoints.getPriority(token) == TaskPriority::DefaultPromiseEndpoint);
	received.reply.send(int32_t(42));
	ASSERT_EQ(co_await reply, 42);

	// A second reply to the same endpoint is ignored.
	EchoRequest again = overTheWire(request);
	again.reply.send(int32_t(43));
	co_await delay(0);
	ASSERT_EQ(reply.get(), 42);

	// The serving side drops its copy unanswered: the requester sees broken_promise.
	EchoRequest dropped;
	Future<int32_t> brokenReply = dropped.reply.getFuture();
	overTheWire(dropped);
	ErrorOr<int32_t> broken = co_await errorOr(brokenReply);
	ASSERT_EQ(broken.getError().code(), error_code_broken_promise);

	// never_reply sends nothing.
	EchoRequest silent;
	Future<int32_t> silentReply = silent.reply.getFuture();
	overTheWire(silent).reply.sendError(never_reply());
	co_await delay(0.01);
	ASSERT(!silentReply.isReady());
	co_return Void();
}

TEST_CASE("/qvnrpc/RequestStream/retryBrokenPromise") {
	ensureTestTransport();
	RequestStream<EchoRequest> stream;
	FutureStream<EchoRequest> requests = stream.getFuture();
	// Through the wire (to this process's own address), so that the server's copy of the reply
	// promise is its own and breaks when dropped.
	RequestStream<EchoRequest> overWire(stream.getEndpoint());
	ASSERT(overWire.isRemote());
	Future<int32_t> reply = retryBrokenPromise(overWire, echoRequest(5));
	// The first copy is dropped unanswered; the retry brings a fresh reply promise.
	{ EchoRequest first = co_await requests; }
	EchoRequest second = co_await requests;
	ASSERT(second.reply.canBeSet());
	second.reply.send(second.value);
	ASSERT_EQ(co_await reply, 5);
	co_return Void();
}
