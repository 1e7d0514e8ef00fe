// The database context's construction and destruction, its location cache and failed-endpoint
// records, and its special counters. Proxies, options and version checks live in their own files.
#include "qvnclient/database/DatabaseContext.h"

#include "flow/actor/Actor.h"
#include "flow/actor/Assert.h"
#include "flow/actor/DeterministicRandom.h"
#include "flow/actor/TimedActors.h"
#include "flow/trace/Trace.h"
#include "qvnclient/keys/SystemKeys.h"
#include "qvnclient/knobs/KnobCollections.h"

namespace {

bool listsBothProxies(const ClientDBInfo& info) {
	return !info.commitProxies.empty() && !info.grvProxies.empty();
}

// Ready once the client information lists commit and read-version proxies; a change that still
// lacks either keeps it waiting, so no request goes out with no proxy to take it.
Future<Void> waitForBothProxies(Reference<AsyncVar<ClientDBInfo>> clientInfo) {
	while (!listsBothProxies(clientInfo->get())) {
		Future<Void> changed = clientInfo->onChange();
		co_await changed;
	}
	co_return Void();
}

const KeyRangeRef wholeKeySpace(""_sr, "\xff\xff"_sr);

} // namespace

#define QVN_INIT_TRANSACTION_COUNTER(name) name(#name, transactionMetrics),
#define QVN_INIT_BLOB_GRANULE_COUNTER(name) name(#name, blobGranuleReadMetrics),
#define QVN_INIT_CHANGE_FEED_COUNTER(name) name(#name, changeFeedMetrics),
#define QVN_INIT_METRICS(id)                                                                                           \
	transactionMetrics("TransactionMetrics", id), QVN_TRANSACTION_COUNTERS(QVN_INIT_TRANSACTION_COUNTER)               \
	    blobGranuleReadMetrics("BlobGranuleReadMetrics", id),                                                          \
	    QVN_BLOB_GRANULE_COUNTERS(QVN_INIT_BLOB_GRANULE_COUNTER) blobGranuleLatencySketch(0.005),                      \
	    blobGranulesPerReadSketch(0.005), changeFeedMetrics("ChangeFeedClientMetrics", id),                            \
	    QVN_CHANGE_FEED_COUNTERS(QVN_INIT_CHANGE_FEED_COUNTER) latencySketch(0.005), rowReadLatencySketch(0.005),      \
	    commitLatencySketch(0.005), readVersionLatencySketch(0.005), mutationsPerCommitSketch(0.005),                  \
	    bytesPerCommitSketch(0.005)

DatabaseContext::DatabaseContext(ConnectionRecordVar connectionRecord, Reference<AsyncVar<ClientDBInfo>> clientInfo,
                                 CoordinatorVar coordinator, Future<Void> clientInfoMonitor, TaskPriority taskPriority,
                                 const LocalityData& clientLocality,
                                 EnableLocalityLoadBalance enableLocalityLoadBalance, LockAware lockAware,
                                 IsInternal internal, int apiVersion, IsSwitchable switchable,
                                 Optional<Standalone<StringRef>> defaultTenant)
  : lockAware(lockAware), switchable(switchable), dbId(deterministicRandom()->randomUID()),
    connectionRecordVar(std::move(connectionRecord)), locality(clientLocality),
    enableLocalityLoadBalance(enableLocalityLoadBalance), defaultTenant(std::move(defaultTenant)),
    locationCache(Reference<LocationInfo>(), Key(wholeKeySpace.end)), internal(internal),
    QVN_INIT_METRICS(dbId.toString()), taskPriority(taskPriority), clientInfo(std::move(clientInfo)),
    clientInfoMonitor(std::move(clientInfoMonitor)), coordinatorVar(std::move(coordinator)), apiVersion(apiVersion),
    midShardSizeSmoother(CLIENT_KNOBS->SHARD_STAT_SMOOTH_AMOUNT),
    connectToDatabaseEventHolder(new LatestEventKeeper("ConnectToDatabase/" + dbId.toString())) {
	TraceEvent("DatabaseContextCreated", dbId).backtrace();
	proxiesReady = listsBothProxies(this->clientInfo->get()) ? Future<Void>(Void())
	                                                         : waitForBothProxies(this->clientInfo);
	metadataVersionCache.resize(CLIENT_KNOBS->METADATA_VERSION_CACHE_SIZE);
	maxOutstandingWatches = CLIENT_KNOBS->DEFAULT_MAX_OUTSTANDING_WATCHES;
	snapshotRywEnabled = apiVersion >= 300 ? 1 : 0;
	loggers = databaseLogger(this);
	locationCacheSize = g_network->isSimulated() ? CLIENT_KNOBS->LOCATION_CACHE_EVICTION_SIZE_SIM
	                                             : CLIENT_KNOBS->LOCATION_CACHE_EVICTION_SIZE;
	clientDBInfoMonitor = monitorClientDBInfoChange(this, this->clientInfo, &proxiesChangeTrigger);
	midShardSizeSmoother.total = midShardSizeSmoother.estimate = CLIENT_KNOBS->INIT_MID_SHARD_BYTES;
	midShardSizeSmoother.time = 0;
	throttleExpirer = recurring([this] { expireThrottles(); }, CLIENT_KNOBS->TAG_THROTTLE_EXPIRATION_INTERVAL,
	                            TaskPriority::DefaultDelay);
	initializeSpecialCounters();
}

DatabaseContext::DatabaseContext(const Error& err)
  : deferredError(err), lockAware(LockAware::False), switchable(IsSwitchable::False),
    enableLocalityLoadBalance(EnableLocalityLoadBalance::False), locationCache(Reference<LocationInfo>(), Key(wholeKeySpace.end)), internal(IsInternal::False),
    QVN_INIT_METRICS(UID().toString()), taskPriority(TaskPriority::DefaultEndpoint),
    midShardSizeSmoother(CLIENT_KNOBS->SHARD_STAT_SMOOTH_AMOUNT),
    connectToDatabaseEventHolder(new LatestEventKeeper("ConnectToDatabase/" + UID().toString())) {
	initializeSpecialCounters();
}

DatabaseContext::~DatabaseContext() {
	clientDBInfoMonitor.cancel();
	backgroundGrvUpdater.cancel();
	if (sharedStatePtr && sharedStatePtr->release) sharedStatePtr->release(sharedStatePtr);
	// Records still held by requests must not reach back into a destroyed context.
	for (auto it = server_interf.begin(); it != server_interf.end();) {
		it->second->detachFromContext();
		it = server_interf.erase(it);
	}
	ASSERT_ABORT(server_interf.empty());
	locationCache.insert(wholeKeySpace, Reference<LocationInfo>());
	TraceEvent("DatabaseContextDestructed", dbId).backtrace();
}

Reference<IClusterConnectionRecord> DatabaseContext::connectionRecord() const {
	if (!connectionRecordVar) return Reference<IClusterConnectionRecord>();
	return connectionRecordVar->get();
}

void DatabaseContext::initializeSpecialCounters() {
	specialCounter(transactionMetrics, "OutstandingWatches", [this] { return outstandingWatches; });
	// Watches are registered by the transaction layer; none are kept here yet.
	specialCounter(transactionMetrics, "WatchMapSize", [] { return 0; });
}

Optional<KeyRangeLocationInfo> DatabaseContext::getCachedLocation(const TenantInfo& tenant, const KeyRef& key,
                                                                  Reverse isBackward) {
	return location_cache::lookup(locationCache, tenant, key, isBackward);
}

bool DatabaseContext::getCachedLocations(const TenantInfo& tenant, const KeyRangeRef& range,
                                         std::vector<KeyRangeLocationInfo>& result, int limit, Reverse reverse) {
	return location_cache::lookupRange(locationCache, tenant, range, result, limit, reverse);
}

Reference<LocationInfo> DatabaseContext::setCachedLocation(const KeyRangeRef& range,
                                                           const std::vector<StorageServerInterface>& servers) {
	std::vector<Reference<ReferencedInterface<StorageServerInterface>>> records;
	records.reserve(servers.size());
	for (const StorageServerInterface& ssi : servers)
		records.push_back(StorageServerInfo::getInterface(this, ssi, locality));
	Reference<LocationInfo> location(new LocationInfo(records, false));
	location_cache::store(locationCache, range, location, locationCacheSize);
	return location;
}

void DatabaseContext::invalidateCachedLocation(const Optional<KeyRef>& tenantPrefix, const KeyRef& key,
                                               Reverse isBackward) {
	location_cache::invalidate(locationCache, tenantPrefix, key, isBackward);
}

void DatabaseContext::invalidateCachedLocations(const Optional<KeyRef>& tenantPrefix, const KeyRangeRef& range) {
	location_cache::invalidateRange(locationCache, tenantPrefix, range);
}

EndpointFailureRecord DatabaseContext::noteFailedEndpoint(const Endpoint& endpoint) {
	auto [it, added] = failedEndpointTimes.try_emplace(endpoint);
	if (added) it->second = EndpointFailureRecord{ now(), now() };
	return it->second;
}

void DatabaseContext::refreshFailedEndpoint(const Endpoint& endpoint) {
	auto it = failedEndpointTimes.find(endpoint);
	if (it != failedEndpointTimes.end()) it->second.lastRefreshedAt = now();
}

Optional<EndpointFailureRecord> DatabaseContext::getFailedEndpointInfo(const Endpoint& endpoint) const {
	auto it = failedEndpointTimes.find(endpoint);
	if (it == failedEndpointTimes.end()) return Optional<EndpointFailureRecord>();
	return it->second;
}

void DatabaseContext::clearFailedEndpoint(const Endpoint& endpoint) {
	failedEndpointTimes.erase(endpoint);
}
