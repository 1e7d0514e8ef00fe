// The two rules behind a database's location lookups: the proxy backoff that slows every lookup
// while commit proxies report memory pressure, and when a cached location whose server is up but
// whose endpoint failed is fetched again.
#pragma once

#include <utility>

#include "flow/util/Optional.h"

// The proxy backoff after a proxy reply: success shrinks it (to 0 below DEFAULT_BACKOFF),
// commit_proxy_memory_limit_exceeded grows it (from DEFAULT_BACKOFF, up to
// RESOURCE_CONSTRAINED_MAX_BACKOFF); other codes leave it.
double adjustedProxyBackoff(double delay, int errorCode);

// When an endpoint was first seen failed and when its location was last fetched again.
struct EndpointFailureTimes {
	double firstFailedAt = 0;
	double lastRefreshedAt = 0;
};

// For an endpoint that has failed while its process has not: records it when first seen, and
// answers whether its location is fetched again now: on every use within
// LOCATION_CACHE_ENDPOINT_FAILURE_GRACE_PERIOD of the first failure, afterwards at most once per
// LOCATION_CACHE_FAILED_ENDPOINT_RETRY_INTERVAL.
bool failedEndpointNeedsRefresh(Optional<EndpointFailureTimes>& record, double now);
