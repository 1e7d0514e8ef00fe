// The database context by example, over client information that the tests publish themselves:
// proxy models and their monitor, database options, the storage-server registry, version checks,
// the cached read version, throttle expiry and destruction.
#include "qvnclient/database/Database.h"

#include <functional>
#include <string>
#include <vector>

#include "flow/actor/Actor.h"
#include "flow/actor/ErrorCodeOf.h"
#include "flow/actor/UnitTest.h"
#include "flow/trace/TraceEventCapture.h"
#include "support/TestTransport.h"

namespace {

struct Proxies {
	std::vector<CommitProxyInterface> commit;
	std::vector<GrvProxyInterface> grv;
};

Proxies makeProxies(int commitCount, int grvCount, bool provisional = false) {
	Proxies p;
	for (int i = 0; i < commitCount; ++i) {
		p.commit.emplace_back();
		p.commit.back().provisional = provisional;
	}
	for (int i = 0; i < grvCount; ++i) {
		p.grv.emplace_back();
		p.grv.back().provisional = provisional;
	}
	return p;
}

ClientDBInfo infoWith(const Proxies& p) {
	ClientDBInfo info;
	info.id = deterministicRandom()->randomUID();
	info.commitProxies = p.commit;
	info.grvProxies = p.grv;
	return info;
}

struct Fixture {
	Reference<AsyncVar<ClientDBInfo>> clientInfo = makeReference<AsyncVar<ClientDBInfo>>();
	Database db;

	explicit Fixture(const ClientDBInfo& initial = ClientDBInfo(), int apiVersion = 730) {
		ensureTestTransport();
		clientInfo->set(initial);
		db = Database::createWithoutConnectionRecord(clientInfo, Never(), LocalityData(), EnableLocalityLoadBalance::True,
		                                             TaskPriority::DefaultEndpoint, LockAware::False, apiVersion,
		                                             IsSwitchable::True);
	}
};

std::string le64(int64_t v) {
	std::string bytes(8, '\0');
	for (int i = 0; i < 8; ++i)
		bytes[i] = char((uint64_t(v) >> (8 * i)) & 0xff);
	return bytes;
}

StorageServerInterface storageServer(UID id, const char* dc) {
	StorageServerInterface ssi(id);
	ssi.locality = LocalityData(Optional<Key>(), Optional<Key>(), Optional<Key>(), Key(StringRef(std::string(dc))));
	return ssi;
}

} // namespace

TEST_CASE("/qvnclient/database/DatabaseContext/proxies") {
	Fixture f;
	DatabaseContext* cx = f.db.getPtr();
	ASSERT(!cx->getCommitProxies(UseProvisionalProxies::True) && !cx->getGrvProxies(UseProvisionalProxies::True));
	ASSERT(!cx->getProxiesReady().isReady());
	Future<Reference<ModelInterface<CommitProxyInterface>>> waiting = cx->getCommitProxiesFuture(UseProvisionalProxies::False);

	// Read-version proxies only: the commit model stays empty and nothing is ready yet.
	Proxies grvOnly = makeProxies(0, 2);
	f.clientInfo->set(infoWith(grvOnly));
	co_await delay(0);
	ASSERT(!cx->getProxiesReady().isReady() && !waiting.isReady());
	ASSERT(!cx->getCommitProxies(UseProvisionalProxies::True));
	ASSERT_EQ(cx->getGrvProxies(UseProvisionalProxies::True)->size(), 2);

	// Both kinds: ready, the waiter gets the commit model.
	Proxies both = makeProxies(2, 1);
	f.clientInfo->set(infoWith(both));
	co_await cx->getProxiesReady();
	Reference<ModelInterface<CommitProxyInterface>> commit = co_await waiting;
	ASSERT_EQ(commit->size(), 2);
	ASSERT(cx->isCurrentGrvProxy(both.grv[0].id()) && !cx->isCurrentGrvProxy(grvOnly.grv[0].id()));

	// The same proxies under a new id: no trigger, but new models and a cleared version vector.
	cx->storageVersionVector.setTagVersion(Tag(0, 1), 10);
	Future<Void> changed = cx->onProxiesChanged();
	Reference<ModelInterface<GrvProxyInterface>> before = cx->getGrvProxies(UseProvisionalProxies::False);
	f.clientInfo->set(infoWith(both));
	co_await delay(0);
	ASSERT(!changed.isReady());
	ASSERT(cx->getGrvProxies(UseProvisionalProxies::False) != before);
	ASSERT_EQ(cx->storageVersionVector.getMaxVersion(), invalidVersion);

	// Another order is a change.
	Proxies swapped = both;
	std::swap(swapped.commit[0], swapped.commit[1]);
	f.clientInfo->set(infoWith(swapped));
	co_await changed;

	// Provisional proxies are handed only to callers that accept them.
	f.clientInfo->set(infoWith(makeProxies(1, 1, true)));
	ASSERT(!cx->getCommitProxies(UseProvisionalProxies::False) && !cx->getGrvProxies(UseProvisionalProxies::False));
	ASSERT(cx->getCommitProxies(UseProvisionalProxies::True));
	co_return Void();
}

TEST_CASE("/qvnclient/database/DatabaseContext/options") {
	struct Case {
		QVNDatabaseOptions::Option option;
		Optional<std::string> value;
		int error;
		std::function<bool(const DatabaseContext&)> holds;
	};
	const Optional<std::string> none;
	const std::vector<Case> cases = {
		{ QVNDatabaseOptions::LOCATION_CACHE_SIZE, le64(0), 0, [](auto& c) { return c.locationCacheSize == 0; } },
		{ QVNDatabaseOptions::LOCATION_CACHE_SIZE, le64(2147483648LL), 2006,
		  [](auto& c) { return c.locationCacheSize == 600000; } },
		{ QVNDatabaseOptions::MAX_WATCHES, le64(1000001), 2006, [](auto& c) { return c.maxOutstandingWatches == 10000; } },
		{ QVNDatabaseOptions::MAX_WATCHES, le64(0), 0, [](auto& c) { return c.maxOutstandingWatches == 0; } },
		{ QVNDatabaseOptions::SNAPSHOT_RYW_DISABLE, none, 0, [](auto& c) { return c.snapshotRywEnabled == 0; } },
		{ QVNDatabaseOptions::SNAPSHOT_RYW_ENABLE, "", 0, [](auto& c) { return c.snapshotRywEnabled == 2; } },
		{ QVNDatabaseOptions::USE_CONFIG_DATABASE, "x", 2006, [](auto& c) { return !c.useConfigDatabase; } },
		{ QVNDatabaseOptions::USE_CONFIG_DATABASE, none, 0, [](auto& c) { return c.useConfigDatabase; } },
		{ QVNDatabaseOptions::TEST_CAUSAL_READ_RISKY, le64(25), 0,
		  [](auto& c) { return c.causalReadRiskyTestProbability == 0.25; } },
		{ QVNDatabaseOptions::TEST_CAUSAL_READ_RISKY, le64(101), 2006,
		  [](auto& c) { return c.causalReadRiskyTestProbability == 0; } },
		{ QVNDatabaseOptions::MACHINE_ID, "zone1", 0,
		  [](auto& c) { return c.locality.zoneId() == Optional<Key>(Key("zone1"_sr)); } },
		{ QVNDatabaseOptions::DATACENTER_ID, none, 0, [](auto& c) { return !c.locality.dcId().present(); } },
		{ QVNDatabaseOptions::Option(12345), none, 4100, [](auto&) { return true; } },
	};
	for (const Case& c : cases) {
		Fixture f;
		Optional<StringRef> value = c.value.present() ? Optional<StringRef>(StringRef(c.value.get())) : Optional<StringRef>();
		ASSERT_EQ(errorCodeOf([&] { f.db->setOption(c.option, value); }), c.error);
		ASSERT(c.holds(*f.db.getPtr()));
	}

	// Transaction defaults keep the order of setting; a second setting moves to the end.
	Fixture f;
	f.db->setOption(QVNDatabaseOptions::TRANSACTION_TIMEOUT, StringRef(le64(5)));
	f.db->setOption(QVNDatabaseOptions::TRANSACTION_CAUSAL_READ_RISKY, Optional<StringRef>());
	f.db->setOption(QVNDatabaseOptions::TRANSACTION_TIMEOUT, StringRef(le64(7)));
	std::vector<std::pair<int, Optional<std::string>>> got;
	for (const auto& [option, value] : f.db.getDefaultTransactionOptions())
		got.emplace_back(int(option), value.present() ? Optional<std::string>(value.get().toString()) : Optional<std::string>());
	ASSERT(got.size() == 2 && got[0].first == 20 && !got[0].second.present());
	ASSERT(got[1].first == 500 && got[1].second.get() == le64(7));
	ASSERT_EQ(errorCodeOf([] { Database().getDefaultTransactionOptions(); }), error_code_internal_error);
	co_return Void();
}

// A server seen again keeps one record; a locality change empties the registry without leaving a
// record that could later erase its successor's entry.
TEST_CASE("/qvnclient/database/DatabaseContext/serverRegistry") {
	Fixture f;
	DatabaseContext* cx = f.db.getPtr();
	UID id = deterministicRandom()->randomUID();
	StorageServerInterface ssi = storageServer(id, "dc1");
	Reference<LocationInfo> first = cx->setCachedLocation(KeyRangeRef("a"_sr, "b"_sr), { ssi });
	Reference<LocationInfo> second = cx->setCachedLocation(KeyRangeRef("c"_sr, "d"_sr), { ssi });
	ASSERT(first->alternative(0) == second->alternative(0));
	ASSERT_EQ(cx->server_interf.size(), size_t(1));

	// Restarted: same locality, new endpoints; the old locations now reach the new ones.
	StorageServerInterface restarted = storageServer(id, "dc1");
	cx->setCachedLocation(KeyRangeRef("e"_sr, "f"_sr), { restarted });
	ASSERT(first->getInterface(0).getValue.getEndpoint().token == restarted.getValue.getEndpoint().token);

	// Moved: a new record replaces the entry; the old one serves its locations until dropped.
	StorageServerInterface moved = storageServer(id, "dc2");
	Reference<LocationInfo> third = cx->setCachedLocation(KeyRangeRef("g"_sr, "h"_sr), { moved });
	ASSERT(third->alternative(0) != first->alternative(0));
	first.clear();
	second.clear();
	cx->invalidateCachedLocations(Optional<KeyRef>(), KeyRangeRef("a"_sr, "f"_sr));
	ASSERT_EQ(cx->server_interf.size(), size_t(1));

	// The locality change detaches the registered record and empties the cache.
	cx->setOption(QVNDatabaseOptions::MACHINE_ID, "z"_sr);
	ASSERT(cx->server_interf.empty());
	ASSERT(!cx->getCachedLocation(TenantInfo(), "g"_sr).present());
	Reference<LocationInfo> fresh = cx->setCachedLocation(KeyRangeRef("g"_sr, "h"_sr), { moved });
	third.clear(); // the detached record ends and leaves the newer entry alone
	ASSERT_EQ(cx->server_interf.size(), size_t(1));
	fresh.clear();
	cx->invalidateCachedLocations(Optional<KeyRef>(), KeyRangeRef("g"_sr, "h"_sr));
	ASSERT(cx->server_interf.empty());

	// Locations held past the context's end no longer reach into it.
	Reference<LocationInfo> kept = cx->setCachedLocation(KeyRangeRef("x"_sr, "y"_sr), { moved });
	TraceEventCapture capture;
	f.db = Database();
	ASSERT_EQ(capture.eventsOfType("DatabaseContextDestructed").size(), size_t(1));
	kept.clear();
	co_return Void();
}

TEST_CASE("/qvnclient/database/DatabaseContext/versions") {
	Fixture f;
	DatabaseContext* cx = f.db.getPtr();
	struct Case {
		bool switchable;
		Version minAcceptable, version;
		int error;
	};
	const Version top = std::numeric_limits<Version>::max();
	const std::vector<Case> cases = {
		{ false, top, 0, error_code_client_invalid_operation }, { true, 5, 0, error_code_client_invalid_operation },
		{ false, top, -1, error_code_internal_error },          { false, top, latestVersion, 0 },
		{ true, top, 100, error_code_transaction_too_old },     { true, 100, 99, error_code_transaction_too_old },
		{ true, 100, 100, 0 },                                  { false, top, 100, 0 },
	};
	for (const Case& c : cases) {
		cx->switchable = IsSwitchable(c.switchable);
		cx->minAcceptableReadVersion = c.minAcceptable;
		ASSERT_EQ(errorCodeOf([&] { cx->validateVersion(c.version); }), c.error);
	}

	// The cached read version only rises; its time moves forward with a version not lower.
	struct Record {
		Version version;
		double time;
		Version wantVersion;
		double wantTime;
	};
	for (const Record& r : std::vector<Record>{ { 10, 5, 10, 5 }, { 9, 9, 10, 5 }, { 10, 7, 10, 7 }, { 11, 6, 11, 7 } }) {
		cx->recordCachedReadVersion(r.version, r.time);
		ASSERT(cx->readCachedReadVersionAndTime() == std::make_pair(r.wantVersion, r.wantTime));
	}
	DatabaseSharedState shared;
	cx->sharedStatePtr = &shared;
	cx->recordCachedReadVersion(3, 1);
	ASSERT(shared.cachedReadVersion == 3 && cx->readLastGrvTime() == 1);
	cx->sharedStatePtr = nullptr;

	// Vectors for a location: servers below the read version, grouped; an unknown server traced.
	UID a = deterministicRandom()->randomUID(), b = deterministicRandom()->randomUID(), c = deterministicRandom()->randomUID();
	cx->storageServerTags[a] = Tag(0, 1);
	cx->storageServerTags[b] = Tag(0, 2);
	cx->storageVersionVector.setTagVersion(Tag(0, 1), 50);
	cx->storageVersionVector.setTagVersion(Tag(0, 2), 60);
	Reference<LocationInfo> loc = cx->setCachedLocation(
	    KeyRangeRef("a"_sr, "b"_sr), { storageServer(a, "dc"), storageServer(b, "dc"), storageServer(c, "dc") });
	VersionVector out;
	cx->getLatestCommitVersionsForLocation(loc, 60, out);
	ASSERT_EQ(out.toString(), "[{0:1,50} maxversion: 50]");
	ASSERT_EQ(cx->CommitVersionNotFoundForSS.value(), 1); // the server without a tag
	cx->getLatestCommitVersionForServer(storageServer(a, "dc"), 60, out);
	ASSERT_EQ(out.toString(), "[{0:1,50} maxversion: 50]");
	cx->getLatestCommitVersionForServer(storageServer(b, "dc"), 60, out); // not below the read version
	ASSERT_EQ(out.toString(), "[ maxversion: -1]");
	co_return Void();
}

TEST_CASE("/qvnclient/database/DatabaseContext/throttlesAndCounters") {
	Fixture f;
	DatabaseContext* cx = f.db.getPtr();
	cx->tagThrottles[1]["due"_sr].expiration = now();
	cx->tagThrottles[1]["later"_sr].expiration = now() + 100;
	cx->expireThrottles();
	ASSERT(cx->tagThrottles[1].size() == 1 && cx->tagThrottles[1].count("later"_sr));

	// Counters report in table order, the special counters last.
	TraceEvent event("TestTransactionMetrics");
	cx->transactionMetrics.reportCounters(event);
	event.log();
	ASSERT_EQ(f.db->snapshotRywEnabled, 1);
	Fixture old(ClientDBInfo(), 299);
	ASSERT_EQ(old.db->snapshotRywEnabled, 0);
	co_return Void();
}

// Fresh figures come from the cache without a request: the aggregate copy drops the per-server
// maps, the detailed copy keeps them, and a fresh detail answers a storage server's figures.
TEST_CASE("/qvnclient/database/DatabaseContext/healthMetricsCache") {
	Fixture f;
	DatabaseContext* cx = f.db.getPtr();
	cx->healthMetrics.tpsLimit = 0.1;
	cx->healthMetrics.storageStats[UID(1, 1)].storageQueue = 7;
	cx->healthMetricsLastUpdated = now() - 0.25;
	cx->detailedHealthMetricsLastUpdated = now() - 1;
	Future<HealthMetrics> aggregate = cx->getHealthMetrics(false);
	Future<HealthMetrics> detailed = cx->getHealthMetrics(true);
	ASSERT(aggregate.isReady() && detailed.isReady());
	ASSERT(aggregate.get().storageStats.empty() && aggregate.get().tpsLimit == 0.1);
	ASSERT_EQ(detailed.get().storageStats.size(), size_t(1));
	Future<Optional<HealthMetrics::StorageStats>> known = cx->getStorageStats(UID(1, 1), 2);
	Future<Optional<HealthMetrics::StorageStats>> unknown = cx->getStorageStats(UID(2, 2), 2);
	ASSERT(known.isReady() && known.get().get().storageQueue == 7);
	ASSERT(unknown.isReady() && !unknown.get().present());
	// Stale: a request goes out, and with no proxies yet nothing answers.
	cx->healthMetricsLastUpdated = now() - 1;
	ASSERT(!cx->getHealthMetrics(false).isReady());
	ASSERT(!cx->getStorageStats(UID(1, 1), 0.5).isReady());
	co_return Void();
}
