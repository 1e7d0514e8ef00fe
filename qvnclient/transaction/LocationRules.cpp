// The proxy backoff and the failed-endpoint refresh rule.
#include "qvnclient/transaction/LocationRules.h"

#include <algorithm>

#include "flow/actor/Error.h"
#include "qvnclient/knobs/KnobCollections.h"

double adjustedProxyBackoff(double delay, int errorCode) {
	if (errorCode == error_code_success) {
		const double shrunk = delay / CLIENT_KNOBS->BACKOFF_GROWTH_RATE;
		return shrunk < CLIENT_KNOBS->DEFAULT_BACKOFF ? 0 : shrunk;
	}
	if (errorCode == error_code_commit_proxy_memory_limit_exceeded) {
		if (delay == 0) return CLIENT_KNOBS->DEFAULT_BACKOFF;
		return std::min(delay * CLIENT_KNOBS->BACKOFF_GROWTH_RATE, CLIENT_KNOBS->RESOURCE_CONSTRAINED_MAX_BACKOFF);
	}
	return delay;
}

bool failedEndpointNeedsRefresh(Optional<EndpointFailureTimes>& record, double now) {
	if (!record.present()) record = EndpointFailureTimes{ now, now };
	EndpointFailureTimes& times = record.get();
	if (now - times.firstFailedAt < CLIENT_KNOBS->LOCATION_CACHE_ENDPOINT_FAILURE_GRACE_PERIOD ||
	    now - times.lastRefreshedAt > CLIENT_KNOBS->LOCATION_CACHE_FAILED_ENDPOINT_RETRY_INTERVAL) {
		times.lastRefreshedAt = now;
		return true;
	}
	return false;
}
