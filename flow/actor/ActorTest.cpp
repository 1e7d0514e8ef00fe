// Actors by example: results and errors as a table of cases, then cancellation running down
// ownership, the release of an actor's state before its result, loops over ready futures, and
// fire-and-forget actors.
#include <cstdio>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "flow/actor/Actor.h"
#include "flow/memory/FastAlloc.h"
#include "flow/util/Reference.h"
#include "flow/trace/TraceEventCapture.h"
#include "flow/actor/UnitTest.h"

namespace {

using Log = std::vector<std::string>;

Future<int> sumOfReady() {
	Future<int> one = 1;
	Future<int> two = 2;
	int a = co_await one;
	int b = co_await two;
	co_return a + b;
}

Future<int> failsAtOnce() {
	throw io_error();
	co_return 0;
}

Future<int> throwsNonError(Future<int> input) {
	co_await input;
	throw std::runtime_error("not an Error");
	co_return 0;
}

Future<int> plusOne(Future<int> input) {
	int v = co_await input;
	co_return v + 1;
}

// Catches the cancellation, then waits again on a ready future: that wait throws it again.
Future<int> waitsAfterCancel(Future<int> input, Log* log) {
	try {
		co_await input;
	} catch (...) {
		Error e = currentError();
		log->push_back(std::string("first:") + e.name());
	}
	Future<int> ready = 5;
	try {
		co_await ready;
	} catch (...) {
		Error e = currentError();
		log->push_back(std::string("second:") + e.name());
		throw;
	}
	co_return 0;
}

// What the actor's future shows after the case's action.
struct Outcome {
	enum Kind { Pending, Value, Failure } kind;
	int value;
};

struct ActorCase {
	const char* name;
	Future<int> (*start)(Future<int> input, Log* log);
	// The step taken after the start (the input promise may be dropped by it).
	void (*act)(Optional<Promise<int>>& input, Future<int>& result);
	bool readyAtStart;
	Outcome outcome;
	Log log;
};

Outcome outcomeOf(const Future<int>& f) {
	if (!f.isReady()) return {Outcome::Pending, 0};
	if (f.isError()) return {Outcome::Failure, f.getError().code()};
	return {Outcome::Value, f.get()};
}

void nothing(Optional<Promise<int>>&, Future<int>&) {}

} // namespace

TEST_CASE("/flow/Actor/cases") {
	const ActorCase cases[] = {
	    {"all waits ready", [](Future<int>, Log*) { return sumOfReady(); }, nothing, true, {Outcome::Value, 3}},
	    {"throws before any wait",
	     [](Future<int>, Log*) { return failsAtOnce(); },
	     nothing,
	     true,
	     {Outcome::Failure, error_code_io_error}},
	    {"resumed by send",
	     [](Future<int> in, Log*) { return plusOne(in); },
	     [](Optional<Promise<int>>& in, Future<int>&) { in->send(41); },
	     false,
	     {Outcome::Value, 42}},
	    {"error delivered to the wait",
	     [](Future<int> in, Log*) { return plusOne(in); },
	     [](Optional<Promise<int>>& in, Future<int>&) { in->sendError(timed_out()); },
	     false,
	     {Outcome::Failure, error_code_timed_out}},
	    {"promise dropped",
	     [](Future<int> in, Log*) { return plusOne(in); },
	     [](Optional<Promise<int>>& in, Future<int>&) { in.reset(); },
	     false,
	     {Outcome::Failure, error_code_broken_promise}},
	    {"promise sent never",
	     [](Future<int> in, Log*) { return plusOne(in); },
	     [](Optional<Promise<int>>& in, Future<int>&) {
		     in->send(Never());
		     in.reset();
	     },
	     false,
	     {Outcome::Pending, 0}},
	    {"non-Error exception",
	     [](Future<int> in, Log*) { return throwsNonError(in); },
	     [](Optional<Promise<int>>& in, Future<int>&) { in->send(1); },
	     false,
	     {Outcome::Failure, error_code_unknown_error}},
	    {"cancelled while parked",
	     [](Future<int> in, Log*) { return plusOne(in); },
	     [](Optional<Promise<int>>&, Future<int>& result) { result.cancel(); },
	     false,
	     {Outcome::Failure, error_code_operation_cancelled}},
	    {"waits again after catching the cancellation",
	     waitsAfterCancel,
	     [](Optional<Promise<int>>&, Future<int>& result) { result.cancel(); },
	     false,
	     {Outcome::Failure, error_code_operation_cancelled},
	     {"first:operation_cancelled", "second:operation_cancelled"}},
	};
	for (const ActorCase& c : cases) {
		Log log;
		Optional<Promise<int>> input = Promise<int>();
		Future<int> result = c.start(input->getFuture(), &log);
		bool readyAtStart = result.isReady();
		c.act(input, result);
		Outcome got = outcomeOf(result);
		if (readyAtStart != c.readyAtStart || got.kind != c.outcome.kind || got.value != c.outcome.value ||
		    log != c.log) {
			std::fprintf(stderr, "actor case \"%s\": ready at start %d, outcome %d/%d\n", c.name, readyAtStart,
			             int(got.kind), got.value);
			ASSERT(false);
		}
		// Nothing waits on the input once the actor is over.
		if (input.present() && got.kind != Outcome::Pending) ASSERT_EQ(input->getFutureReferenceCount(), 0);
	}
	co_return Void();
}

namespace {

// What a body or a library it calls may throw, and what the actor's handlers must see.
struct Thrown {
	const char* kind;
	void (*raise)();
	int code;
	const char* seen;
};

const Thrown thrownKinds[] = {
    {"std::runtime_error", [] { throw std::runtime_error("library failure"); }, error_code_unknown_error,
     "unknown_error"},
    {"std::bad_alloc", [] { throw std::bad_alloc(); }, error_code_unknown_error, "unknown_error"},
    {"JSON library exception", [] { nlohmann::json::parse("{\"cut\": ").clear(); }, error_code_unknown_error,
     "unknown_error"},
    {"int", [] { throw 7; }, error_code_unknown_error, "unknown_error"},
    {"Error", [] { throw io_error(); }, error_code_io_error, "io_error"},
};

// Raises inside two nested try blocks, at once or once `input` resumes it. The inner handler
// returns the code it saw, or rethrows to the outer one, which logs and rethrows too.
Future<int> raisesInNestedTry(Future<int> input, bool afterWait, void (*raise)(), bool rethrow, Log* log) {
	try {
		try {
			if (afterWait) co_await input;
			raise();
		} catch (...) {
			Error e = currentError();
			log->push_back(std::string("inner:") + e.name());
			if (rethrow) throw;
			co_return e.code();
		}
	} catch (...) {
		log->push_back(std::string("outer:") + currentError().name());
		throw;
	}
	co_return 0;
}

} // namespace

TEST_CASE("/flow/Actor/handlersSeeEveryException") {
	for (const Thrown& t : thrownKinds) {
		for (bool afterWait : {false, true}) {
			for (bool rethrow : {false, true}) {
				Log log;
				Promise<int> input;
				Future<int> result = raisesInNestedTry(input.getFuture(), afterWait, t.raise, rethrow, &log);
				bool readyAtStart = result.isReady();
				if (afterWait) input.send(0);
				Log expected = {std::string("inner:") + t.seen};
				if (rethrow) expected.push_back(std::string("outer:") + t.seen);
				Outcome got = outcomeOf(result);
				Outcome::Kind kind = rethrow ? Outcome::Failure : Outcome::Value;
				if (readyAtStart == afterWait || got.kind != kind || got.value != t.code || log != expected) {
					std::fprintf(stderr, "%s %s the first wait, %s: ready at start %d, outcome %d/%d\n", t.kind,
					             afterWait ? "after" : "before", rethrow ? "rethrown" : "handled", readyAtStart,
					             int(got.kind), got.value);
					ASSERT(false);
				}
			}
		}
	}
	// Cancellation still arrives at the parked wait, and the handlers see it as it is.
	for (bool rethrow : {false, true}) {
		Log log;
		Promise<int> input;
		Future<int> result = raisesInNestedTry(input.getFuture(), true, thrownKinds[0].raise, rethrow, &log);
		result.cancel();
		Log expected = {"inner:operation_cancelled"};
		if (rethrow) expected.push_back("outer:operation_cancelled");
		ASSERT(log == expected);
		ASSERT_EQ(input.getFutureReferenceCount(), 0);
		if (rethrow) ASSERT_EQ(result.getError().code(), error_code_operation_cancelled);
	}
	co_return Void();
}

namespace {

// Counts what a statement makes and destroys. Its destructor touches nothing but the count, so a
// double destruction shows as a number instead of harm.
struct Tallied {
	static inline int made = 0;
	static inline int destroyed = 0;
	int v;
	explicit Tallied(int v) : v(v) { ++made; }
	Tallied(const Tallied& other) : v(other.v) { ++made; }
	~Tallied() { ++destroyed; }
};
struct TalliedAggregate {
	Tallied a;
	Tallied b;
};

Future<int> plus(Tallied c, Future<int> f) {
	int x = co_await f;
	co_return x + c.v;
}
Future<int> plusPair(std::pair<Tallied, int> p, Future<int> f) {
	int x = co_await f;
	co_return x + p.first.v + p.second;
}
Future<int> plusAggregate(TalliedAggregate p, Future<int> f) {
	int x = co_await f;
	co_return x + p.a.v + p.b.v;
}
Future<int> passOn(const Tallied&, Future<int> f) {
	return f;
}

Future<int> temporaryArgument(Future<int> f) {
	co_return co_await plus(Tallied(1), f);
}
Future<int> temporaryBoundToReference(Future<int> f) {
	int x = co_await passOn(Tallied(1), f);
	co_return x + 1;
}
Future<int> twoWaits(Future<int> f) {
	int x = co_await plus(Tallied(1), f) + co_await plus(Tallied(0), f);
	co_return x - 10;
}
Future<int> pairWithConstructor(Future<int> f) {
	int x = co_await plusPair({Tallied(1), 0}, f);
	co_return x;
}
Future<int> temporaryBesideTheWait(Future<int> f) {
	int x = Tallied(1).v + co_await f;
	co_return x;
}
Future<int> conditionalOfClassType(Future<int> f) {
	const bool first = f.isValid();
	int x = co_await plus(first ? Tallied(1) : Tallied(2), f);
	co_return x;
}
Future<int> bracedAggregate(Future<int> f) {
	int x = co_await plusAggregate(TalliedAggregate{Tallied(1), Tallied(0)}, f);
	co_return x;
}
Future<int> initCapture(Future<int> f) {
	int x = co_await [c = Tallied(1)](Future<int> g) -> Future<int> { return g; }(f);
	co_return x + 1;
}

} // namespace

// Which temporaries g++ 12 mishandles in a statement with co_await (the rule in Actor.h). The
// first forms must balance on any compiler; the last ones destroy objects twice under g++ 12. A
// compiler that fixes them fails this test: then the rule can go.
TEST_CASE("/flow/Actor/awaitTemporaries") {
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
	constexpr int gcc12 = 1;
#else
	constexpr int gcc12 = 0;
#endif
	struct Case {
		const char* form;
		Future<int> (*start)(Future<int>);
		int extraDestructions;
	};
	const Case cases[] = {
	    {"temporary argument", temporaryArgument, 0},
	    {"temporary bound to a reference", temporaryBoundToReference, 0},
	    {"two waits in one expression", twoWaits, 0},
	    {"braced pair (a class with constructors)", pairWithConstructor, 0},
	    {"temporary beside the wait", temporaryBesideTheWait, 0},
	    {"?: of class type", conditionalOfClassType, gcc12},
	    {"braced aggregate", bracedAggregate, 2 * gcc12},
	    {"lambda init-capture", initCapture, gcc12},
	};
	for (const Case& c : cases) {
		for (bool ready : {true, false}) {
			Tallied::made = Tallied::destroyed = 0;
			int value = -1;
			{
				Promise<int> input;
				if (ready) input.send(10);
				Future<int> result = c.start(input.getFuture());
				if (!ready) input.send(10);
				if (result.isReady() && !result.isError()) value = result.get();
			}
			if (value != 11 || Tallied::destroyed - Tallied::made != c.extraDestructions) {
				std::fprintf(stderr, "%s (%s): value %d, made %d, destroyed %d\n", c.form, ready ? "ready" : "resumed",
				             value, Tallied::made, Tallied::destroyed);
				ASSERT(false);
			}
		}
	}
	co_return Void();
}

namespace {

Future<Void> waitAndLog(Future<Void> gate, std::string name, Log* log) {
	try {
		co_await gate;
		log->push_back(name);
	} catch (...) {
		Error e = currentError();
		log->push_back(name + ":" + e.name());
		throw;
	}
	co_return Void();
}

// Holds an inner actor in its state while parked on the same gate.
Future<Void> holdsInner(Future<Void> gate, Log* log) {
	Future<Void> inner = waitAndLog(gate, "inner", log);
	try {
		co_await gate;
	} catch (...) {
		Error e = currentError();
		log->push_back(std::string("outer:") + e.name());
		throw;
	}
	co_return Void();
}

// Every block the allocator handed out while it lived has been given back.
class AllocationAudit {
public:
	AllocationAudit() { fastAllocDebugBegin(); }
	~AllocationAudit() { fastAllocDebugEnd(); }
	bool allReleased() const { return detail::g_allocatedSet == detail::g_freedSet; }
	size_t allocated() const { return detail::g_allocatedSet.size(); }
};

} // namespace

TEST_CASE("/flow/Actor/firingOrder") {
	Log log;
	Promise<Void> gate;
	std::vector<Future<Void>> waiters;
	for (const char* name : {"A", "B", "C"})
		waiters.push_back(waitAndLog(gate.getFuture(), name, &log));
	gate.send(Void());
	ASSERT(log == Log({"C", "B", "A"}));
	co_return Void();
}

TEST_CASE("/flow/Actor/cancelRunsDownOwnership") {
	Log log;
	Promise<Void> gate;
	{
		AllocationAudit audit;
		Future<Void> outer = holdsInner(gate.getFuture(), &log);
		ASSERT_EQ(audit.allocated(), 2u);
		// The ring and each actor's parameter copy.
		ASSERT_EQ(gate.getFutureReferenceCount(), 3);
		// The only future goes: the outer handler runs, its state drops the inner actor's last
		// future, which cancels that one too, and both frames are freed before this returns.
		outer = Future<Void>();
		ASSERT(log == Log({"outer:operation_cancelled", "inner:operation_cancelled"}));
		ASSERT(audit.allReleased());
		ASSERT_EQ(gate.getFutureReferenceCount(), 0);
	}
	co_return Void();
}

namespace {

struct Counted {
	static inline int constructed = 0;
	Counted() { ++constructed; }
	Counted(const Counted&) { ++constructed; }
	Counted(Counted&&) noexcept { ++constructed; }
};

// Resumed by `go`, it drops its own last future while running.
Future<Counted> dropsOwnFuture(Future<Void> go, Future<Counted>* self, Log* log) {
	co_await go;
	*self = Future<Counted>();
	try {
		Future<int> ready = 1;
		co_await ready;
	} catch (...) {
		Error e = currentError();
		log->push_back(e.name());
	}
	co_return Counted();
}

} // namespace

TEST_CASE("/flow/Actor/cancelWhileRunning") {
	Log log;
	Promise<Void> go;
	Future<Counted> self = dropsOwnFuture(go.getFuture(), &self, &log);
	Counted::constructed = 0;
	go.send(Void());
	ASSERT(log == Log({"operation_cancelled"}));
	// Only the body's own temporary: nobody could see a result, so none was built.
	ASSERT_EQ(Counted::constructed, 1);
	co_return Void();
}

namespace {

struct Held : ThreadUnsafeReferenceCounted<Held> {};

Future<Void> holdUntil([[maybe_unused]] Reference<Held> held, Future<Void> until) {
	co_await until;
	co_return Void();
}

Future<int> referencesWhenReady(Future<Void> f, Held* held) {
	co_await f;
	co_return held->referenceCount();
}

} // namespace

TEST_CASE("/flow/Actor/stateReleasedBeforeResult") {
	Reference<Held> held = makeReference<Held>();
	Promise<Void> until;
	Future<int> seen = referencesWhenReady(holdUntil(held, until.getFuture()), held.getPtr());
	ASSERT_EQ(held->referenceCount(), 2);
	until.send(Void());
	ASSERT_EQ(seen.get(), 1);
	co_return Void();
}

namespace {

__attribute__((noinline)) uintptr_t stackMark() {
	return reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
}

Future<int64_t> sumReadyLoop(int iterations, std::vector<uintptr_t>* marks) {
	int64_t sum = 0;
	for (int i = 0; i < iterations; ++i) {
		Future<int> next = i;
		sum += co_await next;
		if (i == 0 || i == iterations - 1) marks->push_back(stackMark());
	}
	co_return sum;
}

} // namespace

TEST_CASE("/flow/Actor/readyLoop") {
	constexpr int iterations = 100000;
	std::vector<uintptr_t> marks;
	Future<int64_t> sum = sumReadyLoop(iterations, &marks);
	ASSERT(sum.isReady());
	ASSERT_EQ(sum.get(), int64_t(iterations) * (iterations - 1) / 2);
	// The last iteration runs at the same stack depth as the first.
	ASSERT_EQ(marks.size(), 2u);
	ASSERT_EQ(marks[0], marks[1]);
	co_return Void();
}

namespace {

Uncancellable doubleInto(Future<int> input, Promise<int> output) {
	int v = co_await input;
	output.send(v * 2);
}

Uncancellable failsUnheld(Future<int> input) {
	co_await input;
	throw timed_out();
}

} // namespace

TEST_CASE("/flow/Actor/uncancellable") {
	Promise<int> input;
	Promise<int> output;
	Future<int> doubled = output.getFuture();
	doubleInto(input.getFuture(), output);
	output = Promise<int>();
	input.send(21);
	ASSERT_EQ(doubled.get(), 42);

	TraceEventCapture capture;
	Promise<int> trigger;
	failsUnheld(trigger.getFuture());
	trigger.send(0);
	auto events = capture.eventsOfType("UncancellableActorError");
	ASSERT_EQ(events.size(), 1u);
	ASSERT_EQ(TraceEventCapture::field(events[0], "Severity"), "30");
	ASSERT_EQ(TraceEventCapture::field(events[0], "Error"), "timed_out");
	co_return Void();
}
