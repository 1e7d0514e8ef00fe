// Sampled totals with expiring contributions and the set of keys over the threshold.
#include "flow/metrics/ExpiringThresholdSample.h"

#include "flow/actor/Assert.h"
#include "flow/actor/UnitTest.h"

TEST_CASE("/flow/ExpiringThresholdSample/sampling") {
	ExpiringThresholdSample sample(500, 20000);
	ASSERT_EQ(sample.add("k", 0), 0);
	int sampled = 0;
	for (int i = 0; i < 5000; ++i) {
		int64_t added = sample.add("k", 1);
		ASSERT(added == 0 || added == 500);
		sampled += added != 0;
	}
	ASSERT_GT(sampled, 0);
	ASSERT_LT(sampled, 100);
	ASSERT_EQ(sample.total("k"), 500 * sampled);

	ASSERT_EQ(sample.add("big", 700), 700);
	ASSERT_EQ(sample.add("big", -700), -700);
	ASSERT_EQ(sample.total("big"), 0);
	int64_t negative = 0;
	while (negative == 0)
		negative = sample.add("neg", -1);
	ASSERT_EQ(negative, -500);
	co_return Void();
}

TEST_CASE("/flow/ExpiringThresholdSample/threshold") {
	ExpiringThresholdSample sample(500, 20000);
	sample.add("k", 19500);
	ASSERT(!sample.isOverThreshold("k"));
	ASSERT_EQ(sample.addExpiring("k", 500, 10.0), 500);
	ASSERT(sample.isOverThreshold("k"));
	sample.expire(9.0);
	ASSERT(sample.isOverThreshold("k"));
	sample.expire(10.0);
	ASSERT(!sample.isOverThreshold("k"));
	ASSERT_EQ(sample.total("k"), 19500);
	co_return Void();
}
