// binomialCoefficient by example, up to the largest result that fits.
#include "flow/util/BinomialCoefficient.h"

#include "flow/actor/Error.h"
#include "flow/actor/UnitTest.h"

TEST_CASE("/flow/BinomialCoefficient/values") {
	struct Case {
		int n, k, expected;
	};
	const Case cases[] = {{5, 2, 10}, {5, 4, 5}, {7, 0, 1}, {3, 5, 1}, {33, 16, 1166803110}};
	for (const Case& c : cases)
		ASSERT_EQ(binomialCoefficient(c.n, c.k), c.expected);
	Optional<Error> err;
	try {
		binomialCoefficient(34, 17); // 2333606220
	} catch (...) {
		err = currentError();
	}
	ASSERT(err.present() && err.get().code() == error_code_internal_error);
	co_return Void();
}
