// The reply senders of the cluster-controller, worker and coordinator streams: a request read
// from the wire answers its requester once, with the value, the error, or broken_promise when
// dropped; never_reply sends nothing.
#include <vector>

#include "flow/actor/GenericActors.h"
#include "flow/actor/TimedActors.h"
#include "flow/actor/UnitTest.h"
#include "qvnclient/interfaces/ClientLeaderRegInterface.h"
#include "qvnclient/interfaces/ClientWorkerInterface.h"
#include "qvnclient/interfaces/ClusterAdminRequests.h"
#include "qvnclient/interfaces/FailureMonitoringRequest.h"
#include "qvnclient/interfaces/StatusRequest.h"
#include "support/HandAssembledMessage.h"
#include "support/TestTransport.h"

namespace {

// The requester's outcome when the serving side, holding a copy read from the wire, answers
// with `value`.
template <class Request>
Future<ErrorOr<ReplyOf<Request>>> answered(Request request, ReplyOf<Request> value) {
	Future<ReplyOf<Request>> reply = request.reply.getFuture();
	Request received = objectRead<Request>(objectBytes(request));
	received.reply.send(std::move(value));
	ErrorOr<ReplyOf<Request>> outcome = co_await errorOr(reply);
	co_return outcome;
}

// The requester's outcome when the serving side drops its copy unanswered.
template <class Request>
Future<ErrorOr<ReplyOf<Request>>> dropped(Request request) {
	Future<ReplyOf<Request>> reply = request.reply.getFuture();
	objectRead<Request>(objectBytes(request));
	ErrorOr<ReplyOf<Request>> outcome = co_await errorOr(reply);
	co_return outcome;
}

} // namespace

TEST_CASE("/qvnclient/interfaces/ReplySenders/values") {
	ensureTestTransport();
	StatusObject document;
	document["a"] = 1;
	const ErrorOr<StatusReply> status = co_await answered(StatusRequest(), StatusReply(document));
	ASSERT(status.get().statusObject["a"] == 1);

	FailureMonitoringReply failure;
	failure.versionNumber = 9;
	ASSERT_EQ((co_await answered(FailureMonitoringRequest(), failure)).get().versionNumber, 9);

	SplitShardReply split;
	split.shards = {KeyRange(KeyRangeRef("a"_sr, "b"_sr))};
	ASSERT((co_await answered(SplitShardRequest(), split)).get().shards == split.shards);
	ASSERT((co_await answered(TriggerAuditRequest(), UID(3, 4))).get() == UID(3, 4));
	ASSERT((co_await answered(ForceRecoveryRequest(), Void())).present());

	const LeaderInfo leader(UID(5, 6), Value("info"_sr));
	const auto nominated = co_await answered(GetLeaderRequest(), Optional<LeaderInfo>(leader));
	ASSERT(nominated.get().present() && nominated.get().get() == leader);
	ASSERT(!(co_await answered(GetLeaderRequest(), Optional<LeaderInfo>())).get().present());
	ASSERT((co_await answered(CheckDescriptorMutableRequest(), CheckDescriptorMutableReply(true))).get().isMutable);
	co_return Void();
}

TEST_CASE("/qvnclient/interfaces/ReplySenders/errors") {
	ensureTestTransport();
	// A dropped promise is broken_promise at the requester, whatever the reply type.
	ASSERT_EQ((co_await dropped(StatusRequest())).getError().code(), error_code_broken_promise);
	ASSERT_EQ((co_await dropped(GetLeaderRequest())).getError().code(), error_code_broken_promise);
	ASSERT_EQ((co_await dropped(TriggerAuditRequest())).getError().code(), error_code_broken_promise);

	// An error goes back as it is; never_reply sends nothing.
	StatusRequest overloaded;
	Future<StatusReply> overloadedReply = overloaded.reply.getFuture();
	objectRead<StatusRequest>(objectBytes(overloaded)).reply.sendError(server_overloaded());
	ErrorOr<StatusReply> refused = co_await errorOr(overloadedReply);
	ASSERT_EQ(refused.getError().code(), error_code_server_overloaded);

	CheckDescriptorMutableRequest silent;
	Future<CheckDescriptorMutableReply> silentReply = silent.reply.getFuture();
	objectRead<CheckDescriptorMutableRequest>(objectBytes(silent)).reply.sendError(never_reply());
	co_await delay(0.01);
	ASSERT(!silentReply.isReady());
	co_return Void();
}
