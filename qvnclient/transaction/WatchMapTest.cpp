// The watch map by example, over a fake storage-server watch: how a new watcher is placed, how a
// resolver answers its watchers for each outcome of the storage-server watch, and how the count
// of waiting watchers cancels the watch.
#include "qvnclient/transaction/WatchMap.h"

#include <memory>
#include <string>
#include <vector>

#include "flow/actor/GenericActors.h"
#include "flow/actor/UnitTest.h"

namespace {

struct FakeStorage {
	struct Call {
		Reference<WatchParameters> parameters;
		Promise<Version> reply;
	};
	std::vector<Call> calls;
	// What a re-read of the key finds.
	Optional<Value> stored;
	WatchMap* map = nullptr;
};

struct Fixture {
	std::shared_ptr<FakeStorage> storage = std::make_shared<FakeStorage>();
	Reference<WatchMap> map;

	Fixture() {
		auto s = storage;
		map = Reference<WatchMap>(new WatchMap(
		    [s](Reference<WatchParameters> p) {
			    s->calls.push_back({ p, Promise<Version>() });
			    return s->calls.back().reply.getFuture();
		    },
		    [s](Reference<WatchParameters> p) { return sameVersionDiffValueStep(s->map, p, s->stored, p->tenant.tenantId); }));
		storage->map = map.getPtr();
	}

	Future<Void> watch(const char* value, Version version, const char* key = "k") {
		Optional<Value> v;
		if (value) v = Value(StringRef(std::string_view(value)));
		Reference<WatchParameters> p(new WatchParameters(TenantInfo(), Key(StringRef(std::string_view(key))), v,
		                                                 version, TagSet(), SpanContext(),
		                                                 TaskPriority::DefaultEndpoint, {}, false));
		return getWatchFuture(map.getPtr(), p);
	}
	Version entryVersion(const char* key = "k") const {
		Reference<WatchMetadata> e = map->find(TenantInfo::INVALID_TENANT, StringRef(std::string_view(key)));
		return e ? e->parameters->version : invalidVersion;
	}
	int calls() const { return int(storage->calls.size()); }
	FakeStorage::Call& last() { return storage->calls.back(); }
};

bool readyOk(const Future<Void>& f) {
	return f.isReady() && !f.isError();
}
bool failedWith(const Future<Void>& f, int code) {
	return f.isReady() && f.isError() && f.getError().code() == code;
}

} // namespace

TEST_CASE("/qvnclient/WatchMap/placingWatchers") {
	{
		// Same value: one entry, one storage-server watch, both woken together.
		Fixture f;
		Future<Void> a = f.watch("x", 10), b = f.watch("x", 10);
		ASSERT(f.calls() == 1 && f.map->size() == 1 && !a.isReady());
		f.last().reply.send(11);
		ASSERT(readyOk(a) && readyOk(b) && f.map->size() == 0);
	}
	{
		// Same value, newer version: the entry stands for the newer watcher, no second watch; a
		// change older than it (the value went and came back) watches again with the newer one.
		Fixture f;
		Future<Void> a = f.watch("x", 10), b = f.watch("x", 20);
		ASSERT(f.calls() == 1 && f.entryVersion() == 20);
		f.last().reply.send(15);
		ASSERT(!a.isReady() && !b.isReady() && f.calls() == 2 && f.last().parameters->version == 20);
		f.last().reply.send(25);
		ASSERT(readyOk(a) && readyOk(b));
	}
	{
		// Different value, higher version: the old watchers are woken, a new watch starts.
		Fixture f;
		Future<Void> a = f.watch("x", 10), b = f.watch("y", 20);
		ASSERT(readyOk(a) && !b.isReady() && f.calls() == 2 && f.entryVersion() == 20);
		// Different value, lower version: answered at once, the entry untouched.
		Future<Void> c = f.watch("z", 5);
		ASSERT(readyOk(c) && f.entryVersion() == 20 && f.calls() == 2);
	}
	struct SameVersionRow {
		const char* stored;
		bool oldReady, newReady;
		int calls;
	};
	// Different value, same version: the key is read again.
	for (SameVersionRow row : std::vector<SameVersionRow>{ { "other", true, true, 1 },
	                                                         { "new", true, false, 2 },
	                                                         { "old", false, true, 1 } }) {
		Fixture f;
		f.storage->stored = Value(StringRef(std::string_view(row.stored)));
		Future<Void> a = f.watch("old", 10), b = f.watch("new", 10);
		ASSERT(a.isReady() == row.oldReady && b.isReady() == row.newReady && f.calls() == row.calls);
	}
	co_return Void();
}

TEST_CASE("/qvnclient/WatchMap/resolverOutcomes") {
	struct Row {
		const char* name;
		int watchers;
		Optional<int> error; // absent: the server reports a version below the entry's
		bool watchedAgain;
		Optional<int> watcherError;
	};
	const std::vector<Row> rows = {
		{ "older version, two waiting", 2, {}, true, {} },
		{ "older version, one waiting", 1, {}, true, {} },
		{ "future_version, two waiting", 2, error_code_future_version, true, {} },
		{ "future_version, one waiting", 1, error_code_future_version, true, {} },
		{ "other error, two waiting", 2, error_code_watch_cancelled, false, error_code_watch_cancelled },
		// One waiter is served like many, never left to broken_promise.
		{ "other error, one waiting", 1, error_code_watch_cancelled, false, error_code_watch_cancelled },
	};
	for (const Row& row : rows) {
		Fixture f;
		std::vector<Future<Void>> watchers;
		for (int i = 0; i < row.watchers; ++i)
			watchers.push_back(f.watch("x", 10));
		if (row.error.present()) f.last().reply.sendError(Error(row.error.get()));
		else f.last().reply.send(9);
		ASSERT_EQ(f.calls(), row.watchedAgain ? 2 : 1);
		for (const Future<Void>& w : watchers) {
			if (row.watcherError.present()) ASSERT(failedWith(w, row.watcherError.get()));
			else ASSERT(!w.isReady());
		}
		ASSERT_EQ(f.map->size(), row.watchedAgain ? size_t(1) : size_t(0));
		if (row.watchedAgain) {
			f.last().reply.send(11);
			for (const Future<Void>& w : watchers)
				ASSERT(readyOk(w));
		}
	}
	{
		// Nobody waits any more: the entry just goes, whatever the server says.
		Fixture f;
		Future<Void> a = f.watch("x", 10);
		a = Future<Void>();
		f.last().reply.sendError(watch_cancelled());
		ASSERT(f.map->size() == 0 && f.calls() == 1);
	}
	co_return Void();
}

TEST_CASE("/qvnclient/WatchMap/reRegisterFromInsideTheSend") {
	Fixture f;
	Future<Void> a = f.watch("x", 10);
	// A watcher woken by the send registers the key again before the send returns.
	std::vector<Future<Void>> again;
	Future<Void> rewatch = map(a, [&](Void) {
		again.push_back(f.watch("y", 12));
		return Void();
	});
	f.last().reply.send(12);
	ASSERT(readyOk(a) && again.size() == 1 && !again[0].isReady());
	ASSERT(f.entryVersion() == 12 && f.last().parameters->version == 12 && f.calls() == 2);
	f.last().reply.send(13);
	ASSERT(readyOk(again[0]) && f.map->size() == 0);
	co_return Void();
}

TEST_CASE("/qvnclient/WatchMap/waitingWatchersCount") {
	Fixture f;
	Promise<Version> readAt;
	auto start = [&](Future<Version> version) {
		return watchValueMap(version, f.map, TenantInfo(), Key("k"_sr), Value("x"_sr), TagSet(), SpanContext(),
		                     TaskPriority::DefaultEndpoint, {}, false);
	};
	// Still waiting for its version: counts nothing, and cancelling it changes nothing.
	Future<Void> early = start(readAt.getFuture());
	early = Future<Void>();
	ASSERT(f.map->addWatchRef(-1, "k"_sr, 1) == 1 && f.map->dropWatchRef(-1, "k"_sr, 1) == 0);

	Future<Void> first = start(Future<Version>(10));
	Future<Void> second = start(Future<Version>(10));
	ASSERT(f.map->size() == 1 && f.calls() == 1);
	Future<Version> serverWatch = f.last().reply.getFuture();
	first = Future<Void>();
	ASSERT(f.map->size() == 1);
	// The last waiting watcher goes: the storage-server watch is cancelled and the entry erased.
	second = Future<Void>();
	ASSERT(f.map->size() == 0);
	ASSERT(f.map->dropWatchRef(-1, "k"_sr, 10) == 0);
	co_return Void();
}
