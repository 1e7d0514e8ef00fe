// The window of a tracking wait on one shard.
#include "qvnclient/interfaces/StorageMetricsMessages.h"

std::pair<StorageMetrics, StorageMetrics> shardTrackingBounds(const StorageMetrics& lastReported,
                                                              const StorageMetrics& permittedError, int shards) {
	auto tolerance = [&](int64_t error) { return int64_t(double(error) * 0.5 / shards); };
	const StorageMetrics widen{tolerance(permittedError.bytes), tolerance(permittedError.measure1),
	                           tolerance(permittedError.measure2), tolerance(permittedError.measure3),
	                           tolerance(permittedError.measure4)};
	return {lastReported - widen, lastReported + widen};
}
