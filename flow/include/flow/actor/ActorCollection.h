// ActorCollection: runs any number of Future<Void> actors together, forgets each as it finishes,
// and fails with the first error any of them reports, cancelling the rest. Background work that
// nobody waits for belongs in one.
#pragma once

#include "flow/actor/Future.h"
#include "flow/actor/Stream.h"
#include "flow/util/Void.h"

// The collection actor over a stream of members. runningCount (null: a private count) follows
// the number of running members; the three time pointers, used only when all are given, add up
// the time spent empty and in total. With returnWhenEmpty it ends once the last member finishes.
Future<Void> actorCollection(FutureStream<Future<Void>> newActors, int* runningCount, double* lastTransition,
                             double* idleTime, double* totalTime, bool returnWhenEmpty);

class ActorCollection {
public:
	explicit ActorCollection(bool returnWhenEmpty)
	    : resultFuture(actorCollection(addStream.getFuture(), nullptr, nullptr, nullptr, nullptr, returnWhenEmpty)) {}

	void add(Future<Void> a) { addStream.send(a); }
	Future<Void> getResult() const { return resultFuture; }

	// Cancels the running members and starts afresh on the same stream: members added but not
	// yet taken up are run by the new collection.
	void clear(bool returnWhenEmpty) {
		resultFuture.cancel();
		resultFuture = actorCollection(addStream.getFuture(), nullptr, nullptr, nullptr, nullptr, returnWhenEmpty);
	}

private:
	PromiseStream<Future<Void>> addStream;
	Future<Void> resultFuture;
};
