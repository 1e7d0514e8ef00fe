// ActorCollection: members are forgotten as they finish, the first error ends the collection and
// cancels the rest, and clearing or replacing a collection cancels its members.
#include "flow/actor/ActorCollection.h"

#include <memory>

#include "flow/actor/Actor.h"
#include "flow/actor/Choose.h"
#include "flow/actor/DeterministicRandom.h"
#include "flow/net/Network.h"
#include "flow/actor/UnitTest.h"

namespace {

// A member that counts itself as failed unless it is cancelled during its delay.
Future<Void> failUnlessCancelled(std::shared_ptr<int> failures) {
	Future<Void> pause = delay(0);
	co_await pause;
	++*failures;
	ASSERT(false);
	co_return Void();
}

} // namespace

TEST_CASE("/flow/actorCollection/chooseWhen") {
	Promise<Void> promise;
	Future<Void> soon = delay(0);
	Future<Void> promised = promise.getFuture();
	auto r = co_await choose(soon, promised);
	if (r.index() == 0)
		promise.send(Void());
	else
		ASSERT(false);
	co_return Void();
}

TEST_CASE("/flow/actorCollection/testCancel") {
	auto failures = std::make_shared<int>(0);
	ActorCollection actors(false);
	int count = deterministicRandom()->uniformInt(1, 1000);
	for (int i = 0; i < count; ++i)
		actors.add(failUnlessCancelled(failures));
	actors.clear(false);
	Future<Void> pause = delay(0);
	co_await pause;
	ASSERT_EQ(*failures, 0);
	co_return Void();
}

TEST_CASE("/flow/actorCollection/testCancelPromiseStream") {
	auto failures = std::make_shared<int>(0);
	ActorCollection actors(false);
	int count = deterministicRandom()->uniformInt(1, 500);
	for (int i = 0; i < count; ++i)
		actors.add(failUnlessCancelled(failures));
	actors.add(Future<Void>(operation_failed()));
	for (int i = 0; i < count; ++i)
		actors.add(failUnlessCancelled(failures));
	ASSERT(actors.getResult().isError() && actors.getResult().getError().code() == error_code_operation_failed);
	actors = ActorCollection(false);
	Future<Void> pause = delay(0);
	co_await pause;
	ASSERT_EQ(*failures, 0);
	co_return Void();
}

TEST_CASE("/flow/actorCollection/members") {
	// returnWhenEmpty: success when the last member finishes, never before one is added.
	ActorCollection actors(true);
	ASSERT(!actors.getResult().isReady());
	Promise<Void> a, b;
	actors.add(a.getFuture());
	actors.add(b.getFuture());
	a.send(Void());
	ASSERT(!actors.getResult().isReady());
	b.send(Void());
	ASSERT(actors.getResult().isReady() && !actors.getResult().isError());

	// Counts and times: updated only on changes between empty and not empty.
	PromiseStream<Future<Void>> add;
	int running = 0;
	double lastTransition = now(), idle = 0, total = 0;
	Future<Void> collection = actorCollection(add.getFuture(), &running, &lastTransition, &idle, &total, false);
	Promise<Void> member;
	add.send(member.getFuture());
	ASSERT_EQ(running, 1);
	Future<Void> pause = delay(0.01);
	co_await pause;
	member.send(Void());
	ASSERT_EQ(running, 0);
	ASSERT_GE(total, 0.01);
	ASSERT_LT(idle, total);

	// The add stream ending ends the collection with its error.
	add.sendError(end_of_stream());
	ASSERT(collection.isError() && collection.getError().code() == error_code_end_of_stream);
	co_return Void();
}
