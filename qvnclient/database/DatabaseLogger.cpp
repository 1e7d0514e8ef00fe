// The context's periodic report of its transaction counters, location-cache size and latency
// distributions ("TransactionMetrics", and the change-feed and blob-granule lines once used); the
// distributions start afresh after every pass.
#include "flow/actor/Actor.h"
#include "flow/actor/Buggify.h"
#include "flow/actor/DeterministicRandom.h"
#include "flow/trace/Trace.h"
#include "qvnclient/database/DatabaseContext.h"
#include "qvnclient/knobs/KnobCollections.h"

namespace {

constexpr TaskPriority loggerPriority = TaskPriority(10500);

std::string clusterDescription(DatabaseContext* cx) {
	Reference<IClusterConnectionRecord> record = cx->connectionRecord();
	return record ? record->getConnectionString().getDescription().toString() : std::string();
}

void addHeader(TraceEvent& event, DatabaseContext* cx, double elapsed) {
	event.detail("Elapsed", elapsed).detail("Cluster", clusterDescription(cx)).detail("Internal", cx->internal ? 1 : 0);
}

void addMeanMedianMax(TraceEvent& event, const DDSketch& sketch, const std::string& what) {
	event.detail(("Mean" + what).c_str(), sketch.average())
	    .detail(("Median" + what).c_str(), sketch.quantile(0.5))
	    .detail(("Max" + what).c_str(), sketch.max());
}

} // namespace

Future<Void> databaseLogger(DatabaseContext* cx) {
	double lastLogged = 0;
	while (true) {
		co_await delay(CLIENT_KNOBS->SYSTEM_MONITOR_INTERVAL, loggerPriority);
		bool logging = !g_network->isSimulated() || (BUGGIFY_WITH_PROB(1.0) && deterministicRandom()->uniform01() < 0.01);
		double elapsed = lastLogged == 0 ? 0 : now() - lastLogged;
		if (logging) {
			int ranges = cx->locationCache.entryCount() - 1;
			TraceEvent event("TransactionMetrics", cx->dbId);
			addHeader(event, cx, elapsed);
			cx->transactionMetrics.reportCounters(event);
			event.detail("LocationCacheEntryCount", ranges)
			    .detail("MeanLatency", cx->latencySketch.average())
			    .detail("MedianLatency", cx->latencySketch.quantile(0.5))
			    .detail("Latency90", cx->latencySketch.quantile(0.9))
			    .detail("Latency98", cx->latencySketch.quantile(0.98))
			    .detail("MaxLatency", cx->latencySketch.max());
			addMeanMedianMax(event, cx->rowReadLatencySketch, "RowReadLatency");
			addMeanMedianMax(event, cx->readVersionLatencySketch, "GRVLatency");
			addMeanMedianMax(event, cx->commitLatencySketch, "CommitLatency");
			addMeanMedianMax(event, cx->mutationsPerCommitSketch, "MutationsPerCommit");
			addMeanMedianMax(event, cx->bytesPerCommitSketch, "BytesPerCommit");
			event.detail("NumLocalityCacheEntries", ranges);
			event.log();
			if (cx->changeFeedsUsed) {
				TraceEvent feeds("ChangeFeedClientMetrics", cx->dbId);
				addHeader(feeds, cx, elapsed);
				cx->changeFeedMetrics.reportCounters(feeds);
			}
			if (cx->blobGranuleReadsSeen) {
				TraceEvent granules("BlobGranuleReadMetrics", cx->dbId);
				addHeader(granules, cx, elapsed);
				cx->blobGranuleReadMetrics.reportCounters(granules);
				addMeanMedianMax(granules, cx->blobGranuleLatencySketch, "BGLatency");
				addMeanMedianMax(granules, cx->blobGranulesPerReadSketch, "BGGranulesPerRequest");
			}
		}
		for (DDSketch* sketch : { &cx->latencySketch, &cx->rowReadLatencySketch, &cx->readVersionLatencySketch,
		                          &cx->commitLatencySketch, &cx->mutationsPerCommitSketch, &cx->bytesPerCommitSketch,
		                          &cx->blobGranuleLatencySketch, &cx->blobGranulesPerReadSketch })
			sketch->resetAll();
		lastLogged = now();
	}
}
