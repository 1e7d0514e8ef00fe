// The watch map: every watch a client sets on one key of one tenant shares one storage-server
// watch. The database keeps a WatchMap from (tenant id, key) to one WatchMetadata entry and a
// count of the watchers waiting on each key; getWatchFuture decides whether a new watcher
// creates, joins, replaces or is answered at once, and one resolver per entry runs the
// storage-server watch and wakes every watcher of it. How a storage-server watch is run and how a
// key is read again are the database's, handed in as functions.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <utility>

#include "flow/actor/Future.h"
#include "flow/net/Network.h"
#include "flow/trace/Tracing.h"
#include "flow/util/Optional.h"
#include "flow/util/Reference.h"
#include "flow/util/UID.h"
#include "qvnclient/types/Key.h"
#include "qvnclient/types/TagSet.h"
#include "qvnclient/types/Version.h"
#include "qvnrpc/rpc/TenantInfo.h"

// One watcher of a key: what it expects the key to hold and since which version.
struct WatchParameters : public ThreadUnsafeReferenceCounted<WatchParameters> {
	WatchParameters(TenantInfo tenant, Key key, Optional<Value> value, Version version, TagSet tags,
	                SpanContext spanContext, TaskPriority taskID, Optional<UID> debugID, bool useProvisionalProxies)
	  : tenant(std::move(tenant)), key(std::move(key)), value(std::move(value)), version(version),
	    tags(std::move(tags)), spanContext(spanContext), taskID(taskID), debugID(debugID),
	    useProvisionalProxies(useProvisionalProxies) {}

	const TenantInfo tenant;
	const Key key;
	const Optional<Value> value;
	const Version version;
	const TagSet tags;
	const SpanContext spanContext;
	const TaskPriority taskID;
	const Optional<UID> debugID;
	const bool useProvisionalProxies;
};

// The entry of one watched (tenant id, key).
struct WatchMetadata : public ThreadUnsafeReferenceCounted<WatchMetadata> {
	explicit WatchMetadata(Reference<WatchParameters> parameters) : parameters(std::move(parameters)) {}

	// The version at which the key was found changed, or the error that ended the watch.
	Promise<Version> versionPromise;
	// The entry's resolver; cancelling it stops the storage-server watch.
	Future<Void> storageWatch;
	// The watcher the entry stands for; the resolver watches with these.
	Reference<WatchParameters> parameters;
};

class WatchMap : public ThreadUnsafeReferenceCounted<WatchMap> {
public:
	// Runs one storage-server watch: ready with the version at which the key no longer held the
	// parameters' value.
	using WatchValue = std::function<Future<Version>(Reference<WatchParameters>)>;
	// Settles a watcher whose version equals its entry's but whose value differs, by reading the
	// key again (through sameVersionDiffValueStep).
	using SameVersionDiffValue = std::function<Future<Void>(Reference<WatchParameters>)>;

	WatchMap(WatchValue watchValue, SameVersionDiffValue sameVersionDiffValue);
	// Cancels every resolver: each holds its entry, so dropping the entries alone would not.
	~WatchMap();

	// Null when the key has no entry.
	Reference<WatchMetadata> find(int64_t tenantId, KeyRef key) const;
	// Under the tenant id and key of its parameters; replaces an entry there.
	void store(Reference<WatchMetadata> entry);
	// With the reference counts the entry's storage-server watch stops too.
	void erase(int64_t tenantId, KeyRef key, bool removeReferenceCounts);
	// One more watcher waiting since `version`; the key's count of watchers.
	int addWatchRef(int64_t tenantId, KeyRef key, Version version);
	// One watcher fewer; the last one cancels the key's storage-server watch and drops its entry.
	int dropWatchRef(int64_t tenantId, KeyRef key, Version version);

	size_t size() const { return entries.size(); }

	// The database's budget of watches set through transactions and not yet ended.
	// too_many_watches when none is left.
	void beginWatch();
	void endWatch();
	int outstandingWatches = 0;
	int maxOutstandingWatches;

	const WatchValue watchValue;
	const SameVersionDiffValue sameVersionDiffValue;

private:
	using MapKey = std::pair<int64_t, Key>;
	std::map<MapKey, Reference<WatchMetadata>> entries;
	std::map<MapKey, std::multiset<Version>> references;
};

// Registers a watcher and answers a future ready when the key is known to differ from the
// watcher's value, or failing with the storage-server watch's error. Changes the map inside the
// call; never waits. The map must outlive the entries' resolvers (its destruction cancels them).
Future<Void> getWatchFuture(WatchMap* map, Reference<WatchParameters> parameters);

// The resolver of the entry of (tenantId, key).
Future<Void> watchStorageServerResp(WatchMap* map, int64_t tenantId, Key key);

// The map's part of settling a same-version watcher once the key was read again (`stored`), by a
// read made in the tenant `readTenantId`: wakes the entry's watchers when the key holds neither
// value, waits on a fresh entry when it holds the watcher's value.
Future<Void> sameVersionDiffValueStep(WatchMap* map, Reference<WatchParameters> parameters, Optional<Value> stored,
                                      int64_t readTenantId);

// One watcher's way in: waits for the version its value was read at, counts itself among the
// key's watchers for as long as it runs, and waits on getWatchFuture.
Future<Void> watchValueMap(Future<Version> version, Reference<WatchMap> map, TenantInfo tenant, Key key,
                           Optional<Value> value, TagSet tags, SpanContext spanContext, TaskPriority taskID,
                           Optional<UID> debugID, bool useProvisionalProxies);

// What a transaction's watch needs from its database besides the map: the signal of a switch to
// another cluster (a fresh future after each switch) and the lowest read version seen from the
// current cluster, at which a watch is made again after a switch.
struct WatchConnection {
	std::function<Future<Void>()> onConnectionChanged;
	std::function<Version()> lowestAcceptableVersion;
};

struct KeyWatch;

// The life of one transaction watch: ready when the transaction itself changes the key or, once
// the commit armed it, when its watch through the map fires; made again through the map after a
// switch of cluster. Holds one unit of the map's watch budget and gives it back once, however it
// ends.
Future<Void> transactionWatch(Reference<KeyWatch> watch, Reference<WatchMap> map, WatchConnection connection,
                              Future<TenantInfo> tenant, TagSet tags, SpanContext spanContext, TaskPriority taskID,
                              Optional<UID> debugID, bool useProvisionalProxies);

// Drops what the map knows of the key (the old cluster's watch) and watches it again from the
// lowest version seen from the current cluster.
Future<Void> restartWatch(Reference<WatchMap> map, Version fromVersion, TenantInfo tenant, Key key,
                          Optional<Value> value, TagSet tags, SpanContext spanContext, TaskPriority taskID,
                          Optional<UID> debugID, bool useProvisionalProxies);
