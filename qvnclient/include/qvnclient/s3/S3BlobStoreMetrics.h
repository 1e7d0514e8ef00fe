// The process-wide counters of blob-store traffic: connections opened, reused and expired, tries
// that succeeded or failed, fast retries, the request latency sample, and the two computed values
// over the shared connection pools. Written as "BlobStoreMetrics" when blob-store logging is on.
#pragma once

#include <functional>
#include <memory>

#include "qvnclient/s3/S3BlobStore.h"
#include "qvnrpc/metrics/Counter.h"
#include "qvnrpc/metrics/LatencySample.h"

struct S3BlobStoreEndpoint::Metrics {
	Metrics();

	UID id;
	CounterCollection cc;
	Counter requestsSuccessful;
	Counter requestsFailed;
	Counter newConnections;
	Counter expiredConnections;
	Counter reusedConnections;
	Counter fastRetries;
	LatencySample requestLatency;
	Future<Void> logger;
};
