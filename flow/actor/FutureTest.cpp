// Futures and promises by example: the callback ring's firing order, broken and never states,
// ready futures, the refusal of a second set, and reference counting of the handles.
#include <string>
#include <vector>

#include "flow/actor/Future.h"
#include "flow/actor/UnitTest.h"

namespace {

// A ring node that logs what reached it, taking itself out first as every callback does.
class LoggingCallback final : public Callback<int> {
public:
	LoggingCallback(std::string name, std::vector<std::string>* log) : name(std::move(name)), log(log) {}
	void fire(const int& value) override {
		remove();
		log->push_back(name + "=" + std::to_string(value));
	}
	void error(Error e) override {
		remove();
		log->push_back(name + "!" + e.name());
	}

private:
	std::string name;
	std::vector<std::string>* log;
};

int errorCodeOf(const Future<int>& f) {
	try {
		f.get();
	} catch (const Error& e) {
		return e.code();
	}
	return 0;
}

} // namespace

TEST_CASE("/flow/Future/firingOrder") {
	std::vector<std::string> log;
	LoggingCallback a("A", &log), b("B", &log), c("C", &log);
	Promise<int> p;
	for (LoggingCallback* cb : {&a, &b, &c})
		p.getFuture().addCallbackAndClear(cb);
	// The whole ring holds one future reference.
	ASSERT_EQ(p.getFutureReferenceCount(), 1);
	p.send(7);
	ASSERT(log == std::vector<std::string>({"C=7", "B=7", "A=7"}));
	ASSERT_EQ(p.getFutureReferenceCount(), 0);
	co_return Void();
}

TEST_CASE("/flow/Future/brokenPromise") {
	std::vector<std::string> log;
	LoggingCallback waiter("W", &log);
	Future<int> f;
	{
		Promise<int> p;
		f = p.getFuture();
		p.getFuture().addCallbackAndClear(&waiter);
	}
	ASSERT(log == std::vector<std::string>({"W!broken_promise"}));
	ASSERT(f.isReady() && f.isError());
	ASSERT_EQ(errorCodeOf(f), error_code_broken_promise);
	co_return Void();
}

TEST_CASE("/flow/Future/never") {
	std::vector<std::string> log;
	LoggingCallback waiter("W", &log);
	Future<int> f;
	{
		Promise<int> p;
		f = p.getFuture();
		p.getFuture().addCallbackAndClear(&waiter);
		p.send(Never());
	}
	// Neither the never state nor the promise's going turns into broken_promise.
	ASSERT(!f.isReady());
	ASSERT(log.empty());
	ASSERT(f.getPtr()->isNever());
	waiter.remove();

	Future<int> never = Never();
	ASSERT(!never.isReady() && never.getPtr()->isNever());
	co_return Void();
}

TEST_CASE("/flow/Future/ready") {
	Future<int> value = 5;
	ASSERT(value.isReady() && !value.isError());
	ASSERT_EQ(value.get(), 5);

	Future<int> failed = io_error().asInjectedFault();
	ASSERT(failed.isReady() && failed.isError());
	try {
		failed.get();
		ASSERT(false);
	} catch (...) {
		Error e = currentError();
		ASSERT_EQ(e.code(), error_code_io_error);
		ASSERT(e.isInjectedFault());
	}
	co_return Void();
}

TEST_CASE("/flow/Future/refusedSets") {
	// Each row sets a state twice (or with an invalid error); the second step is refused.
	struct Case {
		const char* name;
		void (*first)(Promise<int>&);
		void (*second)(Promise<int>&);
	};
	const Case cases[] = {
	    {"send twice", [](Promise<int>& p) { p.send(1); }, [](Promise<int>& p) { p.send(2); }},
	    {"error after send", [](Promise<int>& p) { p.send(1); }, [](Promise<int>& p) { p.sendError(io_error()); }},
	    {"send after never", [](Promise<int>& p) { p.send(Never()); }, [](Promise<int>& p) { p.send(2); }},
	    {"error of success", [](Promise<int>&) {}, [](Promise<int>& p) { p.sendError(success()); }},
	};
	for (const Case& c : cases) {
		Promise<int> p;
		Future<int> f = p.getFuture();
		c.first(p);
		int code = 0;
		try {
			c.second(p);
		} catch (...) {
			Error e = currentError();
			code = e.code();
		}
		ASSERT_EQ(code, error_code_internal_error);
		// The first set stands.
		ASSERT(!f.isReady() || f.isError() || f.get() == 1);
	}
	co_return Void();
}

TEST_CASE("/flow/Future/references") {
	// Dropping the last future of a plain state leaves its promise usable.
	Promise<int> p;
	p.getFuture();
	ASSERT_EQ(p.getFutureReferenceCount(), 0);
	p.send(3);
	ASSERT(p.isSet());

	// Move-assigning a future onto one on the same state keeps both references.
	Promise<int> q;
	Future<int> a = q.getFuture();
	Future<int> b = q.getFuture();
	a = std::move(b);
	ASSERT(a.isValid() && b.isValid());
	ASSERT_EQ(q.getFutureReferenceCount(), 2);
	b = Future<int>();
	ASSERT_EQ(q.getFutureReferenceCount(), 1);

	// sendAndDropPromiseRef on a state nobody reads frees it without setting anything.
	auto* state = new SAV<int>(1, 0);
	state->sendAndDropPromiseRef(9);
	co_return Void();
}
