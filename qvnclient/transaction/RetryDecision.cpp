// The retry decisions of Transaction::onError.
#include "qvnclient/transaction/RetryDecision.h"

#include <algorithm>

#include "flow/actor/Error.h"
#include "flow/metrics/CodeProbe.h"
#include "qvnclient/knobs/KnobCollections.h"

RetryClass classifyRetry(int errorCode) {
	switch (errorCode) {
	case error_code_success:
		return { RetryKind::Refuse, nullptr };
	case error_code_transaction_too_old:
		return { RetryKind::FixedDelay, "TooOld" };
	case error_code_future_version:
		return { RetryKind::FixedDelay, "FutureVersions" };
	case error_code_not_committed:
		return { RetryKind::Backoff, "NotCommitted" };
	case error_code_commit_unknown_result:
		return { RetryKind::Backoff, "MaybeCommitted" };
	case error_code_process_behind:
		return { RetryKind::Backoff, "ProcessBehind" };
	case error_code_database_locked:
	case error_code_blob_granule_request_failed:
		return { RetryKind::Backoff, nullptr };
	case error_code_commit_proxy_memory_limit_exceeded:
	case error_code_grv_proxy_memory_limit_exceeded:
		return { RetryKind::Backoff, "ResourceConstrained" };
	case error_code_batch_transaction_throttled:
	case error_code_tag_throttled:
	case error_code_proxy_tag_throttled:
		return { RetryKind::Backoff, "Throttled" };
	default:
		return { RetryKind::PassOn, nullptr };
	}
}

BackoffStep backoffStep(double backoff, double maxRetryDelay, int errorCode, Optional<double> throttledFor,
                        double r) {
	double returned = backoff;
	if (errorCode == error_code_tag_throttled && throttledFor.present()) {
		CODE_PROBE(true, "Returning throttle backoff");
		returned = std::max(returned, std::min(throttledFor.get(), CLIENT_KNOBS->TAG_THROTTLE_RECHECK_INTERVAL));
	}
	const bool resourceConstrained = errorCode == error_code_commit_proxy_memory_limit_exceeded ||
	                                 errorCode == error_code_grv_proxy_memory_limit_exceeded;
	const double cap = resourceConstrained ? CLIENT_KNOBS->RESOURCE_CONSTRAINED_MAX_BACKOFF : maxRetryDelay;
	return { r * returned, std::min(backoff * CLIENT_KNOBS->BACKOFF_GROWTH_RATE, cap) };
}

double fixedRetryDelay(double maxRetryDelay) {
	return std::min(maxRetryDelay, CLIENT_KNOBS->FUTURE_VERSION_RETRY_DELAY);
}
