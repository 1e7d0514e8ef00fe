// AsyncVar, AsyncTrigger and forward: a change fires once, and a woken waiter already sees the
// new value and a fresh change future.
#include "flow/actor/AsyncVar.h"

#include <memory>

#include "flow/actor/UnitTest.h"

namespace {

// Records what a waiter sees when woken, then waits again at once.
Future<Void> watch(Reference<AsyncVar<bool>> var, std::vector<bool>* seen) {
	while (true) {
		Future<Void> changed = var->onChange();
		co_await changed;
		seen->push_back(var->get());
	}
}

} // namespace

TEST_CASE("/flow/AsyncVar/set") {
	auto var = makeReference<AsyncVar<bool>>(false);
	std::vector<bool> seen;
	Future<Void> watcher = watch(var, &seen);
	var->set(true);
	var->set(true);
	ASSERT(seen == std::vector<bool>{true});
	var->set(false);
	ASSERT(seen == (std::vector<bool>{true, false}));
	// The unconditional form wakes waiters on an equal value too.
	var->setUnconditional(false);
	ASSERT(seen == (std::vector<bool>{true, false, false}));

	// Destroying the variable breaks its waiters.
	Future<Void> orphan = var->onChange();
	watcher = Future<Void>();
	var = Reference<AsyncVar<bool>>();
	ASSERT(orphan.isError() && orphan.getError().code() == error_code_broken_promise);
	co_return Void();
}

TEST_CASE("/flow/AsyncVar/trigger") {
	AsyncTrigger trigger;
	Future<Void> first = trigger.onTrigger();
	trigger.trigger();
	ASSERT(first.isReady());
	Future<Void> second = trigger.onTrigger();
	ASSERT(!second.isReady());

	// forward turns every change of a variable into a trigger.
	auto var = makeReference<AsyncVar<int>>(0);
	Future<Void> forwarding = forward(var, &trigger);
	var->set(1);
	ASSERT(second.isReady());
	Future<Void> third = trigger.onTrigger();
	var->set(1);
	ASSERT(!third.isReady());
	var->set(2);
	ASSERT(third.isReady());
	co_return Void();
}

namespace {

// Counts its wake-ups, re-arming inside each one.
Future<Void> countTriggers(AsyncTrigger* trigger, int* wakeups) {
	while (true) {
		Future<Void> next = trigger->onTrigger();
		co_await next;
		++*wakeups;
	}
}

} // namespace

TEST_CASE("/flow/AsyncVar/triggerGenerations") {
	// Each step: triggers fired, then the wake-ups of a waiter that re-arms when woken.
	const struct {
		int triggers;
		int wakeups;
	} steps[] = {{0, 0}, {1, 1}, {2, 3}, {1, 4}};
	AsyncTrigger trigger;
	int wakeups = 0;
	Future<Void> waiter = countTriggers(&trigger, &wakeups);
	for (const auto& step : steps) {
		for (int i = 0; i < step.triggers; ++i)
			trigger.trigger();
		ASSERT_EQ(wakeups, step.wakeups);
	}

	// A future taken after a trigger with no waiters is not ready; destroying the trigger breaks
	// the futures of its current generation.
	auto owned = std::make_unique<AsyncTrigger>();
	owned->trigger();
	Future<Void> pending = owned->onTrigger();
	ASSERT(!pending.isReady());
	owned.reset();
	ASSERT(pending.isError() && pending.getError().code() == error_code_broken_promise);
	co_return Void();
}
