// The proxy backoff and the failed-endpoint refresh timeline by example.
#include "qvnclient/transaction/LocationRules.h"

#include <cmath>
#include <vector>

#include "flow/actor/Error.h"
#include "flow/actor/UnitTest.h"

TEST_CASE("/qvnclient/LocationRules/proxyBackoff") {
	struct Row {
		double delay;
		int code;
		double expected;
	};
	const std::vector<Row> rows = {
		{ 0.015, error_code_success, 0 },
		{ 0.04, error_code_success, 0.02 },
		{ 0.02, error_code_success, 0.01 },
		{ 0, error_code_commit_proxy_memory_limit_exceeded, 0.01 },
		{ 0.01, error_code_commit_proxy_memory_limit_exceeded, 0.02 },
		{ 20, error_code_commit_proxy_memory_limit_exceeded, 30 },
		{ 5, error_code_broken_promise, 5 },
	};
	for (const Row& row : rows)
		ASSERT(std::fabs(adjustedProxyBackoff(row.delay, row.code) - row.expected) < 1e-12);
	co_return Void();
}

TEST_CASE("/qvnclient/LocationRules/failedEndpointTimeline") {
	// First seen failed at 100: fetched again on every use for 60 s, then at most once a minute.
	struct Step {
		double now;
		bool refresh;
	};
	const std::vector<Step> steps = { { 100, true },  { 130, true },  { 159.9, true }, { 161, false },
		                              { 219.9, false }, { 220, true }, { 250, false }, { 280.1, true } };
	Optional<EndpointFailureTimes> record;
	for (const Step& step : steps)
		ASSERT_EQ(failedEndpointNeedsRefresh(record, step.now), step.refresh);
	ASSERT(record.get().firstFailedAt == 100 && record.get().lastRefreshedAt == 280.1);
	co_return Void();
}
