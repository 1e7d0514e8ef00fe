// The process event bus: registrations made or dropped while triggers run, nesting, and names
// listed twice.
#include "flow/platform/ProcessEvents.h"

#include <memory>
#include <vector>

#include "flow/actor/Assert.h"
#include "flow/actor/UnitTest.h"

using ProcessEvents::Event;

namespace {

const Error success = Error(0);

void trigger(const char* name, std::any value = {}) {
	ProcessEvents::trigger(StringRef(std::string_view(name)), value, success);
}

} // namespace

TEST_CASE("/flow/ProcessEvents") {
	// basic
	{
		int calls = 0;
		Event basic("basic"_sr, [&](StringRef name, const std::any&, const Error& e) {
			++calls;
			ASSERT(name == "basic"_sr);
			ASSERT_EQ(e.code(), error_code_success);
		});
		trigger("basic");
		ASSERT_EQ(calls, 1);
	}
	// create: handles made during a trigger are called from the next trigger on.
	{
		int creatorCalls = 0;
		std::vector<std::unique_ptr<Event>> created;
		std::vector<std::unique_ptr<int>> createdCalls;
		Event creator("create"_sr, [&](StringRef, const std::any&, const Error&) {
			++creatorCalls;
			int* counter = createdCalls.emplace_back(std::make_unique<int>(0)).get();
			created.push_back(
			    std::make_unique<Event>(std::vector<StringRef>{"create"_sr, "secondaries"_sr},
			                            [counter](StringRef, const std::any&, const Error&) { ++*counter; }));
		});
		trigger("create");
		ASSERT_EQ(creatorCalls, 1);
		ASSERT_EQ(created.size(), 1u);
		ASSERT_EQ(*createdCalls[0], 0);
		trigger("create");
		ASSERT_EQ(creatorCalls, 2);
		ASSERT_EQ(created.size(), 2u);
		ASSERT_EQ(*createdCalls[0], 1);
		ASSERT_EQ(*createdCalls[1], 0);
		trigger("secondaries");
		ASSERT_EQ(creatorCalls, 2);
		ASSERT_EQ(*createdCalls[0], 2);
		ASSERT_EQ(*createdCalls[1], 1);
	}
	// deletion: a callback may drop its own handle; it is not called again.
	{
		int selfDropping = 0, counting = 0;
		std::unique_ptr<Event> dropper;
		dropper = std::make_unique<Event>("deletion"_sr, [&](StringRef, const std::any&, const Error&) {
			++selfDropping;
			dropper.reset();
		});
		Event counter("deletion"_sr, [&](StringRef, const std::any&, const Error&) { ++counting; });
		trigger("deletion");
		trigger("deletion");
		ASSERT_EQ(selfDropping, 1);
		ASSERT_EQ(counting, 2);
	}
	// reentrant: nested triggers see the same table; handles made inside them never run.
	{
		int calls = 0;
		bool freshCalled = false;
		Event reentrant("reentrant"_sr, [&](StringRef, const std::any& value, const Error&) {
			int i = std::any_cast<int>(value);
			++calls;
			if (i > 4) return;
			Event fresh("reentrant"_sr, [&](StringRef, const std::any&, const Error&) { freshCalled = true; });
			trigger("reentrant", i + 1);
		});
		trigger("reentrant", 0);
		ASSERT_EQ(calls, 6);
		ASSERT(!freshCalled);
		trigger("reentrant", 5);
		ASSERT_EQ(calls, 7);
		ASSERT(!freshCalled);
	}
	// A name listed twice registers once.
	{
		int calls = 0;
		Event twice(std::vector<StringRef>{"twice"_sr, "twice"_sr},
		            [&](StringRef, const std::any&, const Error&) { ++calls; });
		trigger("twice");
		ASSERT_EQ(calls, 1);
	}
	co_return Void();
}

// A throwing callback is an internal error; the table is still consistent afterwards.
TEST_CASE("/flow/ProcessEvents/throwingCallback") {
	int later = 0;
	{
		Event thrower("throws"_sr, [](StringRef, const std::any&, const Error&) { throw io_error(); });
		bool internal = false;
		try {
			trigger("throws");
		} catch (...) {
			Error e = currentError();
			internal = e.code() == error_code_internal_error;
		}
		ASSERT(internal);
	}
	Event after("throws"_sr, [&](StringRef, const std::any&, const Error&) { ++later; });
	trigger("throws");
	ASSERT_EQ(later, 1);
	co_return Void();
}
