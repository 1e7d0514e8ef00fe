// The collection actor and the runner actor of each member. Members report through streams, so
// one that finishes inside another member's code is handled on a later iteration.
#include "flow/actor/ActorCollection.h"

#include <list>

#include "flow/actor/Actor.h"
#include "flow/actor/Choose.h"
#include "flow/net/Network.h"

namespace {

using Runners = std::list<Future<Void>>;

Future<Void> runnerHandler(PromiseStream<Runners::iterator> complete, PromiseStream<Error> errors, Future<Void> task,
                           Runners::iterator self) {
	try {
		co_await task;
		complete.send(self);
	} catch (...) {
		Error e = currentError();
		if (e.code() == error_code_operation_cancelled) throw;
		errors.send(e);
	}
	co_return Void();
}

} // namespace

Future<Void> actorCollection(FutureStream<Future<Void>> newActors, int* runningCount, double* lastTransition,
                             double* idleTime, double* totalTime, bool returnWhenEmpty) {
	// Destroyed in reverse order: the report streams first, then the runners (cancelling the
	// members that only they hold).
	Runners runners;
	PromiseStream<Runners::iterator> complete;
	PromiseStream<Error> errors;
	int privateCount = 0;
	if (!runningCount) runningCount = &privateCount;
	bool timed = lastTransition && idleTime && totalTime;
	FutureStream<Runners::iterator> completed = complete.getFuture();
	FutureStream<Error> failed = errors.getFuture();

	while (true) {
		auto next = co_await choose(newActors, completed, failed);
		switch (next.index()) {
		case 0: {
			auto runner = runners.emplace(runners.end());
			*runner = runnerHandler(complete, errors, std::get<0>(next), runner);
			if (++*runningCount == 1 && timed) {
				double t = now();
				*idleTime += t - *lastTransition;
				*totalTime += t - *lastTransition;
				*lastTransition = t;
			}
			break;
		}
		case 1:
			if (--*runningCount == 0) {
				if (timed) {
					double t = now();
					*totalTime += t - *lastTransition;
					*lastTransition = t;
				}
				if (returnWhenEmpty) co_return Void();
			}
			runners.erase(std::get<1>(next));
			break;
		case 2:
			throw std::get<2>(next);
		}
	}
}
