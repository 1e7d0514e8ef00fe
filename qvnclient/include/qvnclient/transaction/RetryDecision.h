// What Transaction::onError does with an error: refuse it, pass it on, or reset the transaction
// and wait, either a short fixed delay (the read version was too old or too new) or a random
// share of the growing backoff. The decisions are plain functions so that the delays can be
// checked without a cluster.
#pragma once

#include <cstdint>

#include "flow/util/Optional.h"

enum class RetryKind : uint8_t {
	// onError was handed success: client_invalid_operation, no reset.
	Refuse,
	// Not retryable: the error is passed on unchanged, no reset.
	PassOn,
	// Reset, then wait min(maxRetryDelay, FUTURE_VERSION_RETRY_DELAY); the backoff stays.
	FixedDelay,
	// Reset, then wait a random share of the backoff, which grows.
	Backoff,
};

struct RetryClass {
	RetryKind kind = RetryKind::PassOn;
	// The database context's counter that counts this error, or null.
	const char* counter = nullptr;
};

RetryClass classifyRetry(int errorCode);

// One backoff step: the delay to wait and the backoff for the next retryable error.
struct BackoffStep {
	double delay = 0;
	double nextBackoff = 0;
};

// `throttledFor` is, for tag_throttled only, the longest remaining throttle of the transaction's
// tags (absent when none of them is throttled); `r` a draw in [0, 1). The delay is r times the
// backoff before growth, raised for tag_throttled to the throttle (at most
// TAG_THROTTLE_RECHECK_INTERVAL); the proxies' memory-limit errors grow the backoff up to
// RESOURCE_CONSTRAINED_MAX_BACKOFF, every other code up to `maxRetryDelay`.
BackoffStep backoffStep(double backoff, double maxRetryDelay, int errorCode, Optional<double> throttledFor, double r);

// The fixed delay of transaction_too_old and future_version.
double fixedRetryDelay(double maxRetryDelay);
