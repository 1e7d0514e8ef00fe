// Notified: waiters wake smallest threshold first, only when reached; the value never decreases.
#include "flow/actor/Notified.h"

#include <vector>

#include "flow/actor/UnitTest.h"

namespace {

Future<Void> record(Future<Void> reached, int threshold, std::vector<int>* order) {
	co_await reached;
	order->push_back(threshold);
	co_return Void();
}

} // namespace

TEST_CASE("/flow/Notified/set") {
	Notified<int> value(0);
	std::vector<int> order;
	std::vector<Future<Void>> waiters;
	for (int threshold : {5, 3, 7})
		waiters.push_back(record(value.whenAtLeast(threshold), threshold, &order));
	ASSERT(value.whenAtLeast(0).isReady());

	value.set(6);
	ASSERT(order == (std::vector<int>{3, 5}));
	value.set(6);
	ASSERT_EQ(order.size(), 2u);

	Optional<Error> err;
	try {
		value.set(4);
	} catch (...) {
		err = currentError();
	}
	ASSERT(err.present() && err.get().code() == error_code_internal_error);
	value.set(7);
	ASSERT(order == (std::vector<int>{3, 5, 7}));
	co_return Void();
}
