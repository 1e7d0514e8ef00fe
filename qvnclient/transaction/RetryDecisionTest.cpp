// Retry decisions by example: which errors reset and wait, and how the backoff grows.
#include "qvnclient/transaction/RetryDecision.h"

#include <cmath>
#include <vector>

#include "flow/actor/Error.h"
#include "flow/actor/UnitTest.h"

namespace {
bool near(double a, double b) {
	return std::fabs(a - b) < 1e-12;
}
} // namespace

TEST_CASE("/qvnclient/RetryDecision/classes") {
	struct Row {
		int code;
		RetryKind kind;
		const char* counter;
	};
	const std::vector<Row> rows = {
		{ error_code_success, RetryKind::Refuse, nullptr },
		{ error_code_transaction_too_old, RetryKind::FixedDelay, "TooOld" },
		{ error_code_future_version, RetryKind::FixedDelay, "FutureVersions" },
		{ error_code_not_committed, RetryKind::Backoff, "NotCommitted" },
		{ error_code_commit_unknown_result, RetryKind::Backoff, "MaybeCommitted" },
		{ error_code_process_behind, RetryKind::Backoff, "ProcessBehind" },
		{ error_code_database_locked, RetryKind::Backoff, nullptr },
		{ error_code_commit_proxy_memory_limit_exceeded, RetryKind::Backoff, "ResourceConstrained" },
		{ error_code_batch_transaction_throttled, RetryKind::Backoff, "Throttled" },
		{ error_code_grv_proxy_memory_limit_exceeded, RetryKind::Backoff, "ResourceConstrained" },
		{ error_code_blob_granule_request_failed, RetryKind::Backoff, nullptr },
		{ error_code_tag_throttled, RetryKind::Backoff, "Throttled" },
		{ error_code_proxy_tag_throttled, RetryKind::Backoff, "Throttled" },
		{ error_code_key_too_large, RetryKind::PassOn, nullptr },
		{ error_code_transaction_cancelled, RetryKind::PassOn, nullptr },
		{ error_code_transaction_timed_out, RetryKind::PassOn, nullptr },
		{ error_code_commit_unknown_result_fatal, RetryKind::PassOn, nullptr },
	};
	for (const Row& row : rows) {
		const RetryClass c = classifyRetry(row.code);
		ASSERT(c.kind == row.kind);
		ASSERT(row.counter ? c.counter && std::string(c.counter) == row.counter : c.counter == nullptr);
	}
	ASSERT(near(fixedRetryDelay(1.0), 0.01));
	ASSERT(near(fixedRetryDelay(0.002), 0.002));
	co_return Void();
}

TEST_CASE("/qvnclient/RetryDecision/backoffGrowth") {
	// Repeated not_committed with the defaults: r x 0.01, 0.02, ... and r x 1.0 from the 8th on.
	double backoff = 0.01;
	const std::vector<double> expected = { 0.01, 0.02, 0.04, 0.08, 0.16, 0.32, 0.64, 1.0, 1.0 };
	for (double before : expected) {
		const BackoffStep step = backoffStep(backoff, 1.0, error_code_not_committed, {}, 0.5);
		ASSERT(near(step.delay, 0.5 * before));
		backoff = step.nextBackoff;
	}
	// The proxies' memory-limit errors grow past the caller's cap, up to 30 s.
	backoff = 0.01;
	for (int i = 0; i < 20; ++i)
		backoff = backoffStep(backoff, 1.0, error_code_grv_proxy_memory_limit_exceeded, {}, 0.5).nextBackoff;
	ASSERT(near(backoff, 30.0));
	ASSERT(near(backoffStep(backoff, 1.0, error_code_commit_proxy_memory_limit_exceeded, {}, 1.0).delay, 30.0));
	// A smaller cap set by MAX_RETRY_DELAY stops the growth there.
	ASSERT(near(backoffStep(0.4, 0.5, error_code_not_committed, {}, 0.0).nextBackoff, 0.5));
	co_return Void();
}

TEST_CASE("/qvnclient/RetryDecision/tagThrottled") {
	struct Row {
		int code;
		Optional<double> throttledFor;
		double delayOverR;
	};
	const std::vector<Row> rows = {
		{ error_code_tag_throttled, 3.0, 3.0 },
		{ error_code_tag_throttled, 8.0, 5.0 },
		{ error_code_tag_throttled, {}, 0.01 },
		{ error_code_tag_throttled, 0.001, 0.01 },
		// Only tag_throttled looks at the tags' throttles.
		{ error_code_proxy_tag_throttled, 3.0, 0.01 },
	};
	for (const Row& row : rows) {
		const BackoffStep step = backoffStep(0.01, 1.0, row.code, row.throttledFor, 0.25);
		ASSERT(near(step.delay, 0.25 * row.delayOverR));
		ASSERT(near(step.nextBackoff, 0.02));
	}
	co_return Void();
}
