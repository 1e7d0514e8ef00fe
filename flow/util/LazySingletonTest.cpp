// The lifetime rule of process-wide singletons: built once, one failed use after destruction.
#include "flow/util/LazySingleton.h"

#include "flow/actor/UnitTest.h"

namespace {

struct Counted {
	static inline int built = 0;
	Counted() { ++built; }
	int value = 42;
};

} // namespace

TEST_CASE("/flow/LazySingleton/deadReference") {
	using Singleton = LazySingleton<Counted>;
	ASSERT(&Singleton::instance() == &Singleton::instance());
	ASSERT_EQ(Counted::built, 1);
	Singleton::destroy();
	Singleton::destroy();
	std::string message;
	try {
		Singleton::instance();
	} catch (std::logic_error& e) {
		message = e.what();
	}
	ASSERT_EQ(message, "Dead reference detected");
	ASSERT_EQ(Singleton::instance().value, 42);
	ASSERT_EQ(Counted::built, 2);
	co_return Void();
}
