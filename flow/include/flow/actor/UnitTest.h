// The unit-test registry. Every TEST_CASE registers itself during static initialisation in one
// list, newest first, that a test runner walks. A test body is an actor: a coroutine returning
// Future<Void>, with the runner's parameters in scope as `params`:
//
//     TEST_CASE("/flow/Deque/wrap") {
//         ...
//         co_return Void();
//     }
//
// A test that cannot apply on this platform ends with TEST_SKIP("reason").
#pragma once

#include <concepts>
#include <cstdint>
#include <map>
#include <string>

#include "flow/actor/Actor.h"
#include "flow/actor/Future.h"
#include "flow/util/Optional.h"
#include "flow/util/Void.h"

// Named parameters given to every test; values are kept as text.
struct UnitTestParameters {
	Optional<std::string> dataDir;
	std::map<std::string, std::string> params;

	// Each set prints "setting <name> = <value>" and replaces an earlier value.
	void set(const std::string& name, const std::string& value);
	template <std::integral I>
	void set(const std::string& name, I value) {
		setInt(name, int64_t(value));
	}
	void set(const std::string& name, double value);

	Optional<std::string> get(const std::string& name) const;
	// Read as strtoll and strtod read: leading digits count, no digits give 0.
	Optional<int64_t> getInt(const std::string& name) const;
	Optional<double> getDouble(const std::string& name) const;

private:
	void setInt(const std::string& name, int64_t value);
};

using UnitTestFunction = Future<Void> (*)(const UnitTestParameters&);

struct UnitTest {
	const char* name;
	const char* file;
	int line;
	UnitTestFunction func;
	UnitTest* next;
};

// The most recently registered test; null at load time.
extern UnitTest* unitTestList;

void registerUnitTest(UnitTest* test, const char* name, const char* file, int line, UnitTestFunction func);

// A static record that registers itself when constructed.
struct UnitTestRegistration {
	UnitTest record;
	UnitTestRegistration(const char* name, const char* file, int line, UnitTestFunction func) {
		registerUnitTest(&record, name, file, line, func);
	}
};

// Marks the running test as not applicable here; the runner reports it as skipped with `reason`.
void skipUnitTest(std::string reason);
// The reason given by the test that ran last, cleared by reading it.
Optional<std::string> takeUnitTestSkipReason();

#define QVN_TEST_CONCAT_(a, b) a##b
#define QVN_TEST_CONCAT(a, b) QVN_TEST_CONCAT_(a, b)
#define QVN_TEST_CASE_AT(testName, line)                                                                               \
	static Future<Void> QVN_TEST_CONCAT(testcase_func, line)(UnitTestParameters params);                               \
	static const UnitTestRegistration QVN_TEST_CONCAT(testcase_registration, line)(                                    \
	    testName, __FILE__, line,                                                                                      \
	    [](const UnitTestParameters& p) { return QVN_TEST_CONCAT(testcase_func, line)(p); });                          \
	static Future<Void> QVN_TEST_CONCAT(testcase_func, line)([[maybe_unused]] UnitTestParameters params)
#define TEST_CASE(testName) QVN_TEST_CASE_AT(testName, __LINE__)

#define TEST_SKIP(reason)                                                                                              \
	do {                                                                                                               \
		skipUnitTest(reason);                                                                                          \
		co_return Void();                                                                                              \
	} while (false)
