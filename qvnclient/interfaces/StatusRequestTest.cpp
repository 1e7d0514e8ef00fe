// The status and failure-monitoring messages through the object form: only the status text
// travels and every reader rebuilds a JSON object from it; the failure-monitoring tables'
// flag and optional readings; and the request family on the status stream: queue order, broken
// promises on destruction, and the reply union's defaults.
#include "qvnclient/interfaces/StatusRequest.h"

#include <string>
#include <vector>

#include "flow/actor/ErrorOr.h"
#include "flow/actor/GenericActors.h"
#include "flow/actor/UnitTest.h"
#include "qvnclient/interfaces/FailureMonitoringRequest.h"
#include "qvnrpc/rpc/RequestStream.h"
#include "support/HandAssembledMessage.h"
#include "support/TestTransport.h"

namespace {

using StatusReplyMessage = ErrorOr<EnsureTable<StatusReply>>;

// The reply message as a cluster controller would send it, with `text` as the status text.
Standalone<StringRef> statusReplyWithText(const std::string& text) {
	StatusReply reply;
	reply.statusText = text;
	return objectBytes(StatusReplyMessage(EnsureTable<StatusReply>(reply)));
}

} // namespace

TEST_CASE("/qvnclient/interfaces/StatusRequest/statusText") {
	static_assert(file_identifier_v<StatusReplyMessage> == 0x02984A58);
	// Text, and the error of loading the reply (0: none).
	const struct {
		std::string text;
		int error;
	} texts[] = {
	    {"{}", 0},
	    {"// from the controller\n{\"cluster\": {\"generation\": 2}}", 0},
	    {"[1, 2]", error_code_json_malformed},
	    {"", error_code_json_malformed},
	    {"{\"cluster\": {\"generation\": 2}", error_code_json_malformed},
	    {"{} {}", error_code_json_eof_expected},
	};
	for (const auto& [text, expected] : texts) {
		const Standalone<StringRef> bytes = statusReplyWithText(text);
		ASSERT_EQ(read_file_identifier(bytes.begin()), 0x02984A58u);
		int error = 0;
		try {
			StatusReplyMessage read = objectRead<StatusReplyMessage>(bytes);
			ASSERT(read.get().asUnderlyingType().statusObject.is_object());
		} catch (Error& e) {
			error = e.code();
		}
		ASSERT_EQ(error, expected);
	}

	// A writer fills the text from the object; the object itself does not travel.
	StatusObject document = {{"cluster", {{"layers", {{"_valid", true}}}}}};
	StatusReplyMessage read =
	    objectRead<StatusReplyMessage>(objectBytes(StatusReplyMessage(EnsureTable<StatusReply>(StatusReply(document)))));
	ASSERT(read.get().asUnderlyingType().statusObject == document);

	ensureTestTransport();
	StatusRequest request;
	const Standalone<StringRef> requestBytes = objectBytes(request);
	ASSERT_EQ(read_file_identifier(requestBytes.begin()), 14419140u);
	ASSERT(objectRead<StatusRequest>(requestBytes).reply.getRawEndpoint().token == request.reply.getRawEndpoint().token);
	co_return Void();
}

TEST_CASE("/qvnclient/interfaces/StatusRequest/failureMonitoring") {
	ensureTestTransport();
	FailureMonitoringReply reply;
	reply.entries.resize(2);
	reply.entries[0].addressList.address = NetworkAddress::parse("1.2.3.4:5");
	reply.entries[1].addressFlag.flag = false;
	reply.versionNumber = -3;
	reply.summaryFlag = true;
	reply.firstNumber = 4;
	reply.secondNumber = -5;
	FailureMonitoringReply read = objectRead<FailureMonitoringReply>(objectBytes(reply));
	ASSERT_EQ(read.entries.size(), size_t(2));
	ASSERT(read.entries[0].addressList.address == reply.entries[0].addressList.address);
	ASSERT(read.entries[0].addressFlag.flag && !read.entries[1].addressFlag.flag);
	ASSERT(read.versionNumber == -3 && read.summaryFlag && read.firstNumber == 4 && read.secondNumber == -5);
	ASSERT(objectRead<FailureMonitoringReply>(emptyTableMessage(6820325)).entries.empty());

	// An AddressStatus without its flag table reads true; a flag table without its field false.
	// A request's optional status: tag 1 with an empty table is present and false, tag 2 absent.
	HandAssembledMessage message(6820325);
	const uint32_t root = message.table({6, 8, 4});
	message.root(root);
	const uint32_t replyTable = message.table({6, 8, 4});
	message.offsetTo(root + 4, replyTable);
	const uint32_t entries = message.vector(2);
	message.offsetTo(replyTable + 4, entries);
	message.offsetTo(HandAssembledMessage::cellOf(entries, 0), message.table({4, 4}));
	const uint32_t second = message.table({8, 8, 0, 4});
	message.offsetTo(HandAssembledMessage::cellOf(entries, 1), second);
	message.offsetTo(second + 4, message.table({4, 4}));
	read = objectRead<FailureMonitoringReply>(message.toStringRef());
	ASSERT(read.entries.size() == 2 && read.entries[0].addressFlag.flag && !read.entries[1].addressFlag.flag);

	for (uint8_t tag : {1, 2}) {
		HandAssembledMessage request(5867851);
		const uint32_t requestRoot = request.table({6, 8, 4});
		request.root(requestRoot);
		const uint32_t table = request.table({8, 12, 4, 8});
		request.offsetTo(requestRoot + 4, table);
		request.put8(table + 4, tag);
		request.offsetTo(table + 8, request.table({4, 4}));
		FailureMonitoringRequest readRequest = objectRead<FailureMonitoringRequest>(request.toStringRef());
		ASSERT_EQ(readRequest.optionalStatus.present(), tag == 1);
		if (tag == 1) ASSERT(!readRequest.optionalStatus.get().flag);
		ASSERT(readRequest.versionNumber == 0 && readRequest.reply.canBeSet());
	}
	co_return Void();
}

namespace {

// Records the order in which replies fail, with their codes.
Future<Void> noteFailure(Future<StatusReply> reply, int index, std::vector<std::pair<int, int>>* failures) {
	ErrorOr<StatusReply> outcome = co_await errorOr(reply);
	if (outcome.isError()) failures->emplace_back(index, outcome.getError().code());
	co_return Void();
}

// A status reply message whose union has tag `tag` and a value table.
Standalone<StringRef> statusReplyWithTag(uint8_t tag) {
	HandAssembledMessage message(0x02984A58);
	const uint32_t root = message.table({8, 12, 4, 8});
	message.root(root);
	message.put8(root + 4, tag);
	message.offsetTo(root + 8, message.table({4, 4}));
	return message.toStringRef();
}

} // namespace

TEST_CASE("/qvnclient/interfaces/StatusRequest/family") {
	ensureTestTransport();
	// Nine requests wait in the queue (its ring grows from 8 to 16) and are read in order.
	RequestStream<StatusRequest> stream;
	FutureStream<StatusRequest> requests = stream.getFuture();
	std::vector<Future<StatusReply>> replies;
	for (int i = 0; i < 9; ++i)
		replies.push_back(stream.getReply(StatusRequest()));
	for (int i = 0; i < 9; ++i) {
		StatusRequest request = co_await requests;
		request.reply.send(StatusReply(StatusObject{{"index", i}}));
		ASSERT(replies[i].isReady() && replies[i].get().statusObject["index"] == i);
	}

	// A queue destroyed with three requests breaks their promises in arrival order.
	std::vector<std::pair<int, int>> failures;
	std::vector<Future<Void>> watchers;
	{
		RequestStream<StatusRequest> unread;
		for (int i = 0; i < 3; ++i)
			watchers.push_back(noteFailure(unread.getReply(StatusRequest()), i, &failures));
	}
	const std::vector<std::pair<int, int>> broken = {
	    {0, error_code_broken_promise}, {1, error_code_broken_promise}, {2, error_code_broken_promise}};
	ASSERT(failures == broken);

	// A reply union with no alternative reads as default_error_or; tag 1 as an error.
	using Reply = ErrorOr<EnsureTable<StatusReply>>;
	ASSERT_EQ(objectRead<Reply>(statusReplyWithTag(0)).getError().code(), error_code_default_error_or);
	ASSERT_EQ(objectRead<Reply>(statusReplyWithTag(7)).getError().code(), error_code_default_error_or);
	ASSERT_EQ(objectRead<Reply>(objectBytes(Reply(server_overloaded()))).getError().code(), error_code_server_overloaded);
	co_return Void();
}
