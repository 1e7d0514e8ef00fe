// The read-version batcher by example, over a fake batch sender: one request per batch with its
// count and tag counts, every request answered, full batches sent at once, the window's rule, and
// what a failed or dropped batch tells its requests.
#include "qvnclient/transaction/ReadVersionBatcher.h"

#include <cmath>
#include <memory>
#include <vector>

#include "flow/actor/UnitTest.h"
#include "flow/net/Network.h"

namespace {

struct SentBatch {
	uint32_t count = 0;
	TransactionTagMap<uint32_t> tags;
	Promise<GetReadVersionReply> reply;
};

struct FakeSender {
	std::shared_ptr<std::vector<SentBatch>> sent = std::make_shared<std::vector<SentBatch>>();

	ReadVersionBatchSender sender() const {
		auto batches = sent;
		return [batches](SpanContext, uint32_t count, TransactionTagMap<uint32_t> tags, Optional<UID>) {
			batches->push_back(SentBatch{ count, std::move(tags), Promise<GetReadVersionReply>() });
			return batches->back().reply.getFuture();
		};
	}
};

VersionRequest requestWithTag(const char* tag) {
	VersionRequest request;
	if (tag) request.tags.addTag(StringRef(std::string_view(tag)));
	return request;
}

GetReadVersionReply replyAt(Version version) {
	GetReadVersionReply reply;
	reply.version = version;
	return reply;
}

} // namespace

TEST_CASE("/qvnclient/ReadVersionBatcher/oneRequestPerBatch") {
	PromiseStream<VersionRequest> stream;
	FakeSender fake;
	Reference<ReadVersionBatcherCounters> counters(new ReadVersionBatcherCounters());
	Future<Void> batcher = readVersionBatcher(stream.getFuture(), fake.sender(), counters);

	std::vector<Future<GetReadVersionReply>> replies;
	for (int i = 0; i < 50; ++i) {
		VersionRequest request = requestWithTag(i < 2 ? "t" : nullptr);
		replies.push_back(request.reply.getFuture());
		stream.send(request);
	}
	// The first window of a fresh batcher is zero seconds: the batch leaves after one yield.
	while (fake.sent->empty())
		co_await delay(0);
	ASSERT(fake.sent->size() == 1 && fake.sent->at(0).count == 50);
	ASSERT(fake.sent->at(0).tags.size() == 1 && fake.sent->at(0).tags[TransactionTag("t"_sr)] == 2);
	ASSERT(counters->timedOutBatches == 1 && counters->fullBatches == 0);
	fake.sent->at(0).reply.send(replyAt(77));
	for (Future<GetReadVersionReply>& reply : replies) {
		GetReadVersionReply got = co_await reply;
		ASSERT_EQ(got.version, Version(77));
	}
	// A later request opens a batch of its own.
	VersionRequest next;
	Future<GetReadVersionReply> nextReply = next.reply.getFuture();
	stream.send(next);
	while (fake.sent->size() < 2)
		co_await delay(0);
	ASSERT(fake.sent->at(1).count == 1 && fake.sent->at(1).tags.empty());
	fake.sent->at(1).reply.send(replyAt(78));
	GetReadVersionReply got = co_await nextReply;
	ASSERT_EQ(got.version, Version(78));
	co_return Void();
}

TEST_CASE("/qvnclient/ReadVersionBatcher/fullBatchesAndFailures") {
	PromiseStream<VersionRequest> stream;
	FakeSender fake;
	Reference<ReadVersionBatcherCounters> counters(new ReadVersionBatcherCounters());
	Future<Void> batcher = readVersionBatcher(stream.getFuture(), fake.sender(), counters);

	// The 1000th request sends its batch at once, before the timer.
	std::vector<Future<GetReadVersionReply>> replies;
	for (int i = 0; i < 1000; ++i) {
		VersionRequest request;
		replies.push_back(request.reply.getFuture());
		stream.send(request);
	}
	while (fake.sent->empty())
		co_await delay(0);
	ASSERT(fake.sent->at(0).count == 1000 && counters->fullBatches == 1 && counters->timedOutBatches == 0);
	// A failed batch fails every request of it.
	fake.sent->at(0).reply.sendError(grv_proxy_memory_limit_exceeded());
	for (Future<GetReadVersionReply>& reply : replies) {
		Optional<Error> err;
		try {
			co_await reply;
		} catch (...) {
			err = currentError();
		}
		ASSERT(err.present() && err.get().code() == error_code_grv_proxy_memory_limit_exceeded);
	}

	// A request of an open batch whose batcher is dropped sees broken_promise.
	VersionRequest late;
	Future<GetReadVersionReply> lateReply = late.reply.getFuture();
	stream.send(late);
	co_await delay(0);
	batcher = Future<Void>();
	late = VersionRequest();
	Optional<Error> err;
	try {
		co_await lateReply;
	} catch (...) {
		err = currentError();
	}
	ASSERT(err.present() && err.get().code() == error_code_broken_promise);
	co_return Void();
}

TEST_CASE("/qvnclient/ReadVersionBatcher/window") {
	ASSERT(std::fabs(nextReadVersionBatchTime(0, 0.004) - 0.0002) < 1e-12);
	ASSERT(std::fabs(nextReadVersionBatchTime(0.001, 0.004) - (0.0002 + 0.0009)) < 1e-12);
	ASSERT(nextReadVersionBatchTime(0.005, 10.0) == 0.005);
	co_return Void();
}
