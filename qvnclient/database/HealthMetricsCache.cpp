// The context's cache of the cluster's health figures: answered from the cache while fresh,
// otherwise refreshed from one read-version proxy, starting over whenever the proxies change.
#include "flow/actor/Actor.h"
#include "flow/actor/Choose.h"
#include "qvnclient/database/DatabaseContext.h"
#include "qvnclient/knobs/KnobCollections.h"
#include "qvnrpc/loadbalance/BasicLoadBalance.h"

namespace {

HealthMetrics aggregateOf(const HealthMetrics& metrics) {
	HealthMetrics copy;
	copy.update(metrics, false, false);
	return copy;
}

} // namespace

Future<HealthMetrics> getHealthMetricsActor(DatabaseContext* cx, bool detailed, bool sendDetailedRequest) {
	while (true) {
		Future<Void> proxiesChanged = cx->onProxiesChanged();
		Future<GetHealthMetricsReply> reply =
		    basicLoadBalance(cx->getGrvProxies(UseProvisionalProxies::False), &GrvProxyInterface::getHealthMetrics,
		                     GetHealthMetricsRequest(sendDetailedRequest), TaskPriority::DefaultPromiseEndpoint);
		auto fired = co_await choose(proxiesChanged, reply);
		if (fired.index() == 0) continue;
		const HealthMetrics& got = std::get<1>(fired).healthMetrics;
		cx->healthMetrics.update(got, detailed, true);
		cx->healthMetricsLastUpdated = now();
		if (detailed) {
			cx->detailedHealthMetricsLastUpdated = now();
			co_return cx->healthMetrics;
		}
		co_return aggregateOf(cx->healthMetrics);
	}
}

Future<HealthMetrics> DatabaseContext::getHealthMetrics(bool detailed) {
	if (now() - healthMetricsLastUpdated < CLIENT_KNOBS->AGGREGATE_HEALTH_METRICS_MAX_STALENESS)
		return detailed ? healthMetrics : aggregateOf(healthMetrics);
	bool sendDetailedRequest =
	    detailed && now() - detailedHealthMetricsLastUpdated > CLIENT_KNOBS->DETAILED_HEALTH_METRICS_MAX_STALENESS;
	return getHealthMetricsActor(this, detailed, sendDetailedRequest);
}

namespace {

Optional<HealthMetrics::StorageStats> statsOf(const HealthMetrics& metrics, UID id) {
	auto it = metrics.storageStats.find(id);
	if (it == metrics.storageStats.end()) return Optional<HealthMetrics::StorageStats>();
	return it->second;
}

Future<Optional<HealthMetrics::StorageStats>> refreshedStorageStats(DatabaseContext* cx, UID id) {
	HealthMetrics metrics = co_await getHealthMetricsActor(cx, true, true);
	co_return statsOf(metrics, id);
}

} // namespace

Future<Optional<HealthMetrics::StorageStats>> DatabaseContext::getStorageStats(UID id, double maxStaleness) {
	if (now() - detailedHealthMetricsLastUpdated < maxStaleness) return statsOf(healthMetrics, id);
	return refreshedStorageStats(this, id);
}
