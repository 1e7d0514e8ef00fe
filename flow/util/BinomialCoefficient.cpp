// Computed with the smaller of k and n - k, in 64-bit steps that each divide exactly.
#include "flow/util/BinomialCoefficient.h"

#include <climits>
#include <cstdint>

#include "flow/actor/Assert.h"

int binomialCoefficient(int n, int k) {
	if (k == 0) return 1;
	if (k > n / 2) k = n - k;
	if (k <= 0) return 1;
	int64_t ret = 1;
	for (int i = 1; i <= k; ++i) {
		ret = ret * (n - i + 1) / i;
		// Each step is C(n, i), growing with i: a step past INT_MAX means the result is too.
		UNSTOPPABLE_ASSERT(ret <= INT_MAX);
	}
	return int(ret);
}
