// The watch map, its resolvers and the watchers' way in.
#include "qvnclient/transaction/WatchMap.h"

#include "flow/actor/Actor.h"
#include "flow/actor/GenericActors.h"
#include "flow/actor/Choose.h"
#include "flow/metrics/CodeProbe.h"
#include "qvnclient/knobs/KnobCollections.h"
#include "qvnclient/transaction/KeyWatch.h"

WatchMap::WatchMap(WatchValue watchValue, SameVersionDiffValue sameVersionDiffValue)
  : watchValue(std::move(watchValue)), sameVersionDiffValue(std::move(sameVersionDiffValue)) {
	maxOutstandingWatches = CLIENT_KNOBS->DEFAULT_MAX_OUTSTANDING_WATCHES;
}

void WatchMap::beginWatch() {
	if (outstandingWatches >= maxOutstandingWatches) throw too_many_watches();
	++outstandingWatches;
}

void WatchMap::endWatch() {
	--outstandingWatches;
	ASSERT(outstandingWatches >= 0);
}

WatchMap::~WatchMap() {
	std::map<MapKey, Reference<WatchMetadata>> dropped;
	dropped.swap(entries);
	for (auto& [at, entry] : dropped)
		if (entry->storageWatch.isValid()) entry->storageWatch.cancel();
}

Reference<WatchMetadata> WatchMap::find(int64_t tenantId, KeyRef key) const {
	auto found = entries.find(MapKey(tenantId, Key(key)));
	return found == entries.end() ? Reference<WatchMetadata>() : found->second;
}

void WatchMap::store(Reference<WatchMetadata> entry) {
	const MapKey at(entry->parameters->tenant.tenantId, entry->parameters->key);
	entries[at] = std::move(entry);
}

void WatchMap::erase(int64_t tenantId, KeyRef key, bool removeReferenceCounts) {
	const MapKey at(tenantId, Key(key));
	// The entry may be the last reference to a resolver running this very call: release it after
	// the map no longer names it.
	Reference<WatchMetadata> erased;
	auto found = entries.find(at);
	if (found != entries.end()) {
		erased = std::move(found->second);
		entries.erase(found);
	}
	if (removeReferenceCounts) {
		// The key's watchers are gone with their counts (a switch of cluster): so is the reason
		// to keep watching, and a resolver left running would outlive what it serves.
		references.erase(at);
		if (erased && erased->storageWatch.isValid()) erased->storageWatch.cancel();
	}
}

int WatchMap::addWatchRef(int64_t tenantId, KeyRef key, Version version) {
	std::multiset<Version>& versions = references[MapKey(tenantId, Key(key))];
	versions.insert(version);
	return int(versions.size());
}

int WatchMap::dropWatchRef(int64_t tenantId, KeyRef key, Version version) {
	const MapKey at(tenantId, Key(key));
	auto found = references.find(at);
	if (found == references.end()) return 0;
	auto element = found->second.find(version);
	if (element == found->second.end()) return int(found->second.size());
	found->second.erase(element);
	const int count = int(found->second.size());
	if (count == 0) {
		references.erase(found);
		if (Reference<WatchMetadata> entry = find(tenantId, key)) {
			if (entry->storageWatch.isValid()) entry->storageWatch.cancel();
			erase(tenantId, key, false);
		}
	}
	return count;
}

namespace {

bool sameValue(const Optional<Value>& a, const Optional<Value>& b) {
	return a.present() == b.present() && (!a.present() || a.get() == b.get());
}

// A new entry for the watcher, stored and watched.
Reference<WatchMetadata> startEntry(WatchMap* map, Reference<WatchParameters> parameters) {
	Reference<WatchMetadata> entry(new WatchMetadata(parameters));
	map->store(entry);
	entry->storageWatch = watchStorageServerResp(map, parameters->tenant.tenantId, parameters->key);
	return entry;
}

// Wakes the watchers of an entry that a newer watcher replaces. The entry leaves the map first,
// so a watcher that registers again from inside the send finds the key free.
void retire(WatchMap* map, const Reference<WatchMetadata>& entry, Version version) {
	map->erase(entry->parameters->tenant.tenantId, entry->parameters->key, false);
	entry->versionPromise.send(version);
	if (entry->storageWatch.isValid()) entry->storageWatch.cancel();
}

} // namespace

Future<Void> getWatchFuture(WatchMap* map, Reference<WatchParameters> parameters) {
	Reference<WatchMetadata> entry = map->find(parameters->tenant.tenantId, parameters->key);
	if (!entry) {
		entry = startEntry(map, parameters);
		return success(entry->versionPromise.getFuture());
	}
	if (sameValue(entry->parameters->value, parameters->value)) {
		if (parameters->version > entry->parameters->version) entry->parameters = parameters;
		return success(entry->versionPromise.getFuture());
	}
	if (parameters->version > entry->parameters->version) {
		CODE_PROBE(true,
		           "Setting a watch that has a different value than the one in the map but a higher version (newer)");
		retire(map, entry, parameters->version);
		Reference<WatchMetadata> replacement = startEntry(map, parameters);
		return success(replacement->versionPromise.getFuture());
	}
	if (parameters->version == entry->parameters->version) {
		CODE_PROBE(true, "Setting a watch which has a different value than the one in the map but the same version");
		return map->sameVersionDiffValue(parameters);
	}
	CODE_PROBE(true, "Setting a watch which has a different value than the one in the map but a lower version (older)");
	return Void();
}

Future<Void> watchStorageServerResp(WatchMap* map, int64_t tenantId, Key key) {
	Reference<WatchMetadata> entry;
	while (true) {
		Optional<Error> err;
		try {
			entry = map->find(tenantId, key);
			if (!entry) co_return Void();
			const Version changed = co_await map->watchValue(entry->parameters);
			entry = map->find(tenantId, key);
			if (!entry) co_return Void();
			if (changed >= entry->parameters->version) {
				map->erase(tenantId, key, false);
				if (entry->versionPromise.canBeSet()) entry->versionPromise.send(changed);
				// A watcher woken here that watches the key again made a new entry with its own
				// resolver; this one has nothing left to serve.
				co_return Void();
			} else {
				CODE_PROBE(true, "ABA issue where the version returned from the server is less than the version in the map");
				// Watched again with the entry's newer parameters, for one waiter as for many;
				// with nobody waiting the entry just goes.
				if (entry->versionPromise.getFutureReferenceCount() == 0) {
					map->erase(tenantId, key, false);
					co_return Void();
				}
			}
			continue;
		} catch (...) {
			err = currentError();
		}
		if (err->code() == error_code_operation_cancelled) throw *err;
		entry = map->find(tenantId, key);
		if (!entry) co_return Void();
		if (entry->versionPromise.getFutureReferenceCount() == 0) {
			map->erase(tenantId, key, false);
			co_return Void();
		}
		if (err->code() == error_code_future_version) continue;
		map->erase(tenantId, key, false);
		entry->versionPromise.sendError(*err);
		throw *err;
	}
}

Future<Void> sameVersionDiffValueStep(WatchMap* map, Reference<WatchParameters> parameters, Optional<Value> stored,
                                      int64_t readTenantId) {
	Reference<WatchMetadata> entry = map->find(parameters->tenant.tenantId, parameters->key);
	if (entry && !sameValue(stored, entry->parameters->value)) retire(map, entry, parameters->version);
	if (sameValue(stored, parameters->value) && readTenantId == parameters->tenant.tenantId)
		entry = startEntry(map, parameters);
	if (!sameValue(stored, parameters->value)) return Void();
	// The key still holds the entry's value, which is this watcher's too.
	if (!entry) return Void();
	return success(entry->versionPromise.getFuture());
}

namespace {

// Holds one watcher's place in the key's count while the watcher runs.
class WatchReferenceGuard {
public:
	WatchReferenceGuard() = default;
	WatchReferenceGuard(const WatchReferenceGuard&) = delete;
	WatchReferenceGuard& operator=(const WatchReferenceGuard&) = delete;
	~WatchReferenceGuard() { release(); }

	void hold(Reference<WatchMap> newMap, int64_t newTenantId, Key newKey, Version newVersion) {
		release();
		map = std::move(newMap);
		tenantId = newTenantId;
		key = std::move(newKey);
		version = newVersion;
		map->addWatchRef(tenantId, key, version);
	}

private:
	void release() {
		if (map) map->dropWatchRef(tenantId, key, version);
		map.clear();
	}

	Reference<WatchMap> map;
	int64_t tenantId = TenantInfo::INVALID_TENANT;
	Key key;
	Version version = invalidVersion;
};

} // namespace

Future<Void> watchValueMap(Future<Version> version, Reference<WatchMap> map, TenantInfo tenant, Key key,
                           Optional<Value> value, TagSet tags, SpanContext spanContext, TaskPriority taskID,
                           Optional<UID> debugID, bool useProvisionalProxies) {
	WatchReferenceGuard guard;
	const Version at = co_await version;
	guard.hold(map, tenant.tenantId, key, at);
	Reference<WatchParameters> parameters(new WatchParameters(std::move(tenant), key, std::move(value), at,
	                                                          std::move(tags), spanContext, taskID, debugID,
	                                                          useProvisionalProxies));
	co_await getWatchFuture(map.getPtr(), parameters);
	co_return Void();
}

Future<Void> restartWatch(Reference<WatchMap> map, Version fromVersion, TenantInfo tenant, Key key,
                          Optional<Value> value, TagSet tags, SpanContext spanContext, TaskPriority taskID,
                          Optional<UID> debugID, bool useProvisionalProxies) {
	map->erase(tenant.tenantId, key, true);
	co_await watchValueMap(fromVersion, map, tenant, key, value, tags, spanContext, taskID, debugID,
	                       useProvisionalProxies);
	co_return Void();
}

Future<Void> transactionWatch(Reference<KeyWatch> watch, Reference<WatchMap> map, WatchConnection connection,
                              Future<TenantInfo> tenant, TagSet tags, SpanContext spanContext, TaskPriority taskID,
                              Optional<UID> debugID, bool useProvisionalProxies) {
	Optional<Error> err;
	try {
		auto first = co_await choose(watch->changed.getFuture(), watch->armed.getFuture());
		if (first.index() == 1) {
			TenantInfo tenantInfo = co_await tenant;
			while (true) {
				auto event = co_await choose(watch->serverWatch, connection.onConnectionChanged());
				if (event.index() == 0) break;
				CODE_PROBE(true, "Recreated a watch after switch");
				Future<Void> restarted = restartWatch(map, connection.lowestAcceptableVersion(), tenantInfo, watch->key,
				                                      watch->value, tags, spanContext, taskID, debugID,
				                                      useProvisionalProxies);
				watch->serverWatch = restarted;
			}
		}
	} catch (...) {
		err = currentError();
	}
	map->endWatch();
	if (err) throw *err;
	co_return Void();
}
