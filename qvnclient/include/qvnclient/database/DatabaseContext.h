// DatabaseContext: everything a client process knows about one cluster. Transactions find storage
// servers through its location cache, reach the proxies through the models it rebuilds from the
// cluster's client information, check read versions against its version vector and leave their
// counters with it. Its background tasks are futures it owns, so dropping the last handle
// (Database, Database.h) cancels them. Network thread only, except the shared read-version cache.
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "flow/actor/Assert.h"
#include "flow/actor/AsyncVar.h"
#include "flow/actor/Error.h"
#include "flow/actor/Future.h"
#include "flow/actor/Stream.h"
#include "flow/net/Network.h"
#include "flow/util/BooleanParam.h"
#include "flow/util/Optional.h"
#include "flow/util/Reference.h"
#include "flow/util/UID.h"
#include "qvnclient/connection/IClusterConnectionRecord.h"
#include "qvnclient/database/LocationCache.h"
#include "qvnclient/database/OrderedOptionList.h"
#include "qvnclient/database/StorageServerInfo.h"
#include "qvnclient/interfaces/ClientDBInfo.h"
#include "qvnclient/interfaces/ClientLeaderRegInterface.h"
#include "qvnclient/interfaces/HealthMetrics.h"
#include "qvnclient/interfaces/VersionVector.h"
#include "qvnclient/types/ClientBooleanParams.h"
#include "qvnclient/types/QVNOptions.h"
#include "qvnclient/types/Tag.h"
#include "qvnclient/types/Version.h"
#include "qvnrpc/loadbalance/ModelInterface.h"
#include "qvnrpc/loadbalance/QueueModel.h"
#include "qvnrpc/metrics/Counter.h"
#include "qvnrpc/metrics/DDSketch.h"
#include "qvnrpc/replication/LocalityData.h"
#include "qvnrpc/transport/Endpoint.h"

BOOLEAN_PARAM(EnableLocalityLoadBalance);
BOOLEAN_PARAM(IsSwitchable);
BOOLEAN_PARAM(UseProvisionalProxies);

using KeyRangeLocationInfo = KeyRangeLocation<LocationInfo>;

// When an endpoint was first seen failed while its server was not, and when a location was last
// refreshed because of it (loop seconds).
struct EndpointFailureRecord {
	double firstFailedAt = 0;
	double lastRefreshedAt = 0;
};

struct EndpointTokenHash {
	size_t operator()(const Endpoint& endpoint) const { return std::hash<UID>()(endpoint.token); }
};

// The read-version cache shared by several handles of one cluster, under its own mutex.
struct DatabaseSharedState {
	std::mutex mutex;
	Version cachedReadVersion = 0;
	double cachedReadVersionTime = 0;
	void (*release)(DatabaseSharedState*) = nullptr;
};

// A tag throttle as the client keeps it; this layer only expires it.
struct ClientTagThrottleEntry {
	double expiration = 0;
};

// The transaction counters, in the order the metrics logger reports them.
#define QVN_TRANSACTION_COUNTERS(X)                                                                                    \
	X(ReadVersions) X(ReadVersionsThrottled) X(ReadVersionsCompleted) X(ReadVersionBatches)                            \
	X(BatchPriorityReadVersions) X(DefaultPriorityReadVersions) X(ImmediatePriorityReadVersions)                      \
	X(BatchPriorityReadVersionsCompleted) X(DefaultPriorityReadVersionsCompleted)                                     \
	X(ImmediatePriorityReadVersionsCompleted) X(LogicalUncachedReads) X(PhysicalReadRequests)                         \
	X(PhysicalReadRequestsCompleted) X(GetKeyRequests) X(GetValueRequests) X(GetRangeRequests)                        \
	X(GetMappedRangeRequests) X(GetRangeStreamRequests) X(WatchRequests) X(GetAddressesForKeyRequests) X(BytesRead)   \
	X(KeysRead) X(MetadataVersionReads) X(CommittedMutations) X(CommittedMutationBytes) X(SetMutations)               \
	X(ClearMutations) X(AtomicMutations) X(CommitStarted) X(CommitCompleted) X(KeyServerLocationRequests)             \
	X(KeyServerLocationRequestsCompleted) X(BlobGranuleLocationRequests) X(BlobGranuleLocationRequestsCompleted)      \
	X(StatusRequests) X(TenantLookupRequests) X(TenantLookupRequestsCompleted) X(TooOld) X(FutureVersions)            \
	X(NotCommitted) X(MaybeCommitted) X(ResourceConstrained) X(ProcessBehind) X(Throttled)                            \
	X(ExpensiveClearCostEstCount) X(NumGrvFullBatches) X(NumGrvTimedOutBatches) X(CommitVersionNotFoundForSS)
#define QVN_BLOB_GRANULE_COUNTERS(X)                                                                                   \
	X(BGReadInputBytes) X(BGReadOutputBytes) X(BGReadSnapshotRows) X(BGReadRowsCleared) X(BGReadRowsInserted)         \
	X(BGReadRowsUpdated)
#define QVN_CHANGE_FEED_COUNTERS(X)                                                                                    \
	X(FeedStreamStarts) X(FeedMergeStreamStarts) X(FeedErrors) X(FeedNonRetriableErrors) X(FeedPops) X(FeedPopsFallback)

class DatabaseContext : NonCopyable {
public:
	using ConnectionRecordVar = Reference<AsyncVar<Reference<IClusterConnectionRecord>>>;
	using CoordinatorVar = Reference<AsyncVar<Optional<ClientLeaderRegInterface>>>;

	DatabaseContext(ConnectionRecordVar connectionRecord, Reference<AsyncVar<ClientDBInfo>> clientInfo,
	                CoordinatorVar coordinator, Future<Void> clientInfoMonitor, TaskPriority taskPriority,
	                const LocalityData& clientLocality, EnableLocalityLoadBalance enableLocalityLoadBalance,
	                LockAware lockAware, IsInternal internal, int apiVersion, IsSwitchable switchable,
	                Optional<Standalone<StringRef>> defaultTenant);
	// A context that only carries `err`; it starts nothing.
	explicit DatabaseContext(const Error& err);
	~DatabaseContext();

	// Latency samples: a NaN counts as 0, so that it never reaches a sum, minimum or maximum.
	static void addLatencySample(DDSketch& sketch, double seconds) { sketch.addSample(seconds == seconds ? seconds : 0); }

	void addReference() { ++referenceCount; }
	void releaseReference() {
		if (--referenceCount == 0) delete this;
	}
	int32_t getReferenceCount() const { return referenceCount; }

	// The record the context follows, or an empty reference.
	Reference<IClusterConnectionRecord> connectionRecord() const;

	// Options of this database (DatabaseOptions.cpp).
	void setOption(QVNDatabaseOptions::Option option, Optional<StringRef> value);

	// Proxies (ProxyRefresh.cpp).
	void refreshProxies();
	Reference<ModelInterface<CommitProxyInterface>> getCommitProxies(UseProvisionalProxies useProvisionalProxies);
	Reference<ModelInterface<GrvProxyInterface>> getGrvProxies(UseProvisionalProxies useProvisionalProxies);
	Future<Reference<ModelInterface<CommitProxyInterface>>> getCommitProxiesFuture(UseProvisionalProxies useProvisional);
	Future<Void> onProxiesChanged();
	bool isCurrentGrvProxy(UID proxyId) const;
	void expireThrottles();
	Future<Void> getProxiesReady() const { return proxiesReady; }

	// Location cache (absolute keys in setCachedLocation; tenant-relative results).
	Optional<KeyRangeLocationInfo> getCachedLocation(const TenantInfo& tenant, const KeyRef& key,
	                                                 Reverse isBackward = Reverse::False);
	bool getCachedLocations(const TenantInfo& tenant, const KeyRangeRef& range, std::vector<KeyRangeLocationInfo>& result,
	                        int limit, Reverse reverse);
	Reference<LocationInfo> setCachedLocation(const KeyRangeRef& range, const std::vector<StorageServerInterface>& servers);
	void invalidateCachedLocation(const Optional<KeyRef>& tenantPrefix, const KeyRef& key,
	                              Reverse isBackward = Reverse::False);
	void invalidateCachedLocations(const Optional<KeyRef>& tenantPrefix, const KeyRangeRef& range);
	EndpointFailureRecord noteFailedEndpoint(const Endpoint& endpoint);
	void refreshFailedEndpoint(const Endpoint& endpoint);
	Optional<EndpointFailureRecord> getFailedEndpointInfo(const Endpoint& endpoint) const;
	void clearFailedEndpoint(const Endpoint& endpoint);

	// Versions (VersionChecks.cpp).
	void lookupServerCommitVersion(UID serverId, Tag& tag, Version& version) const;
	void getLatestCommitVersionForServer(const StorageServerInterface& ssi, Version readVersion, VersionVector& out);
	void getLatestCommitVersionsForLocation(const Reference<LocationInfo>& locations, Version readVersion,
	                                        VersionVector& out);
	void validateVersion(Version version) const;
	void recordCachedReadVersion(Version version, double time);
	Version readCachedReadVersion() const;
	double readLastGrvTime() const;
	// The cached version and its time, read together under one lock.
	std::pair<Version, double> readCachedReadVersionAndTime() const;

	// Health figures (HealthMetricsCache.cpp): from the cache while fresh, else from a proxy.
	Future<HealthMetrics> getHealthMetrics(bool detailed);
	Future<Optional<HealthMetrics::StorageStats>> getStorageStats(UID id, double maxStaleness);

	// Watches in flight: too_many_watches at the limit, leaving the count as it was.
	void reserveWatch() {
		if (outstandingWatches >= maxOutstandingWatches) throw too_many_watches();
		++outstandingWatches;
	}
	void releaseWatch() {
		--outstandingWatches;
		ASSERT(outstandingWatches >= 0);
	}

	void initializeSpecialCounters();

	int32_t referenceCount = 1;
	Error deferredError;
	LockAware lockAware;
	IsSwitchable switchable;
	UID dbId;
	ConnectionRecordVar connectionRecordVar;
	AsyncTrigger proxiesChangeTrigger;
	Future<Void> clientDBInfoMonitor;
	Future<Void> backgroundGrvUpdater;
	Reference<ModelInterface<CommitProxyInterface>> commitProxies;
	Reference<ModelInterface<GrvProxyInterface>> grvProxies;
	bool proxiesProvisional = false;
	UID proxiesClientInfoId;
	LocalityData locality;
	QueueModel queueModel;
	EnableLocalityLoadBalance enableLocalityLoadBalance;
	Optional<Standalone<StringRef>> defaultTenant;
	AsyncTrigger connectionRecordChangedTrigger;
	Version minAcceptableReadVersion = std::numeric_limits<Version>::max();
	int locationCacheSize = 0;
	location_cache::Map<LocationInfo> locationCache;
	std::unordered_map<Endpoint, EndpointFailureRecord, EndpointTokenHash> failedEndpointTimes;
	std::map<UID, StorageServerInfo*> server_interf;
	std::unordered_map<UID, StorageServerInterface> tssMapping;
	IsInternal internal;
	std::map<uint8_t, std::unordered_map<Standalone<StringRef>, ClientTagThrottleEntry>> tagThrottles;

	CounterCollection transactionMetrics;
#define QVN_DECLARE_COUNTER(name) Counter name;
	QVN_TRANSACTION_COUNTERS(QVN_DECLARE_COUNTER)
	bool blobGranuleReadsSeen = false;
	CounterCollection blobGranuleReadMetrics;
	QVN_BLOB_GRANULE_COUNTERS(QVN_DECLARE_COUNTER)
	DDSketch blobGranuleLatencySketch;
	DDSketch blobGranulesPerReadSketch;
	bool changeFeedsUsed = false;
	CounterCollection changeFeedMetrics;
	QVN_CHANGE_FEED_COUNTERS(QVN_DECLARE_COUNTER)
#undef QVN_DECLARE_COUNTER
	DDSketch latencySketch, rowReadLatencySketch, commitLatencySketch, readVersionLatencySketch,
	    mutationsPerCommitSketch, bytesPerCommitSketch;

	int outstandingWatches = 0;
	int maxOutstandingWatches = 0;
	DatabaseSharedState* sharedStatePtr = nullptr;
	double cachedReadVersionTime = 0;
	Version cachedReadVersion = 0;
	double batchThrottledTime = 0;
	double defaultThrottledTime = 0;
	double lastGrvRequestTime = 0;
	int snapshotRywEnabled = 0;
	bool tracingSampleFlag = false;
	double causalReadRiskyTestProbability = 0;
	Future<Void> loggers;
	Future<Void> throttleExpirer;
	TaskPriority taskPriority;
	Reference<AsyncVar<ClientDBInfo>> clientInfo;
	Future<Void> clientInfoMonitor;
	Future<Void> proxiesReady;
	CoordinatorVar coordinatorVar;
	int apiVersion = 0;
	int metadataVersionCacheNext = 0;
	std::vector<std::pair<Version, Optional<Value>>> metadataVersionCache;
	HealthMetrics healthMetrics;
	double healthMetricsLastUpdated = 0;
	double detailedHealthMetricsLastUpdated = 0;
	ExpSmoother midShardSizeSmoother;
	bool useConfigDatabase = false;
	OrderedOptionList defaultTransactionOptions;
	AsyncTrigger updateCacheTrigger;
	VersionVector storageVersionVector;
	std::unordered_map<UID, Tag> storageServerTags;
	Reference<LatestEventKeeper> connectToDatabaseEventHolder;
	double proxyMemoryLimitBackoff = 0;
};

// One refresh of the health cache from a read-version proxy.
Future<HealthMetrics> getHealthMetricsActor(DatabaseContext* cx, bool detailed, bool sendDetailedRequest);

// Reports the context's counters and distributions every SYSTEM_MONITOR_INTERVAL.
Future<Void> databaseLogger(DatabaseContext* cx);

// Fires the proxy-change trigger whenever the proxy lists of the client information change.
Future<Void> monitorClientDBInfoChange(DatabaseContext* cx, Reference<AsyncVar<ClientDBInfo>> clientInfo,
                                       AsyncTrigger* proxiesChangeTrigger);
