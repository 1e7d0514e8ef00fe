// Watches set through a transaction by example, over a fake storage-server watch: the database's
// budget, watches that end with their attempt, armed watches that fire through the map, and the
// watch made again after a switch of cluster.
#include "qvnclient/transaction/Transaction.h"

#include <memory>
#include <vector>

#include "flow/actor/ErrorCodeOf.h"
#include "flow/actor/UnitTest.h"

namespace {

struct WatchFixture {
	struct Call {
		Reference<WatchParameters> parameters;
		Promise<Version> reply;
	};
	std::shared_ptr<std::vector<Call>> calls = std::make_shared<std::vector<Call>>();
	std::shared_ptr<Promise<Void>> switched = std::make_shared<Promise<Void>>();
	TransactionDefaults database;

	WatchFixture() {
		auto c = calls;
		database.watchMap = Reference<WatchMap>(new WatchMap(
		    [c](Reference<WatchParameters> p) {
			    c->push_back({ p, Promise<Version>() });
			    return c->back().reply.getFuture();
		    },
		    [](Reference<WatchParameters>) { return Future<Void>(Void()); }));
		auto s = switched;
		database.watchConnection.onConnectionChanged = [s] { return s->getFuture(); };
		database.watchConnection.lowestAcceptableVersion = [] { return Version(500); };
	}
	WatchMap& map() { return *database.watchMap; }
};

Reference<KeyWatch> keyWatch(const char* key) {
	return Reference<KeyWatch>(new KeyWatch(Key(StringRef(std::string_view(key))), Value("x"_sr)));
}

bool failedWith(const Future<Void>& f, int code) {
	return f.isReady() && f.isError() && f.getError().code() == code;
}

} // namespace

TEST_CASE("/qvnclient/TransactionWatch/budget") {
	WatchFixture f;
	std::vector<Future<Void>> futures;
	{
		Transaction tr(f.database);
		for (int i = 0; i < 10000; ++i)
			futures.push_back(tr.watch(keyWatch("k")));
		ASSERT_EQ(errorCodeOf([&] { tr.watch(keyWatch("k")); }), error_code_too_many_watches);
		ASSERT(f.map().outstandingWatches == 10000 && tr.watches.size() == 10000);
		// A reset before the commit ends every watch of the attempt and gives the units back.
		tr.reset();
		ASSERT(f.map().outstandingWatches == 0);
		for (const Future<Void>& w : futures)
			ASSERT(failedWith(w, error_code_transaction_cancelled));
		futures.clear();
		// Lowering the budget refuses new watches and cancels none.
		futures.push_back(tr.watch(keyWatch("k")));
		f.map().maxOutstandingWatches = 0;
		ASSERT_EQ(errorCodeOf([&] { tr.watch(keyWatch("k")); }), error_code_too_many_watches);
		ASSERT(!futures[0].isReady());
	}
	ASSERT(failedWith(futures[0], error_code_transaction_cancelled) && f.map().outstandingWatches == 0);
	ASSERT(f.calls->empty());
	co_return Void();
}

TEST_CASE("/qvnclient/TransactionWatch/armedAndChanged") {
	WatchFixture f;
	Transaction tr(f.database);
	// Changed by the transaction itself: ready before any commit, without storage traffic.
	Reference<KeyWatch> own = keyWatch("a");
	Future<Void> ownFuture = tr.watch(own);
	own->changed.send(Void());
	ASSERT(ownFuture.isReady() && !ownFuture.isError() && f.calls->empty());

	Reference<KeyWatch> armed = keyWatch("b");
	Future<Void> armedFuture = tr.watch(armed);
	tr.trState->commitVersion = 10;
	tr.armWatches();
	// Every watch of the attempt is armed, one already fired by the transaction too.
	ASSERT(tr.watches.empty() && f.calls->size() == 2 && f.calls->back().parameters->version == 10);
	ASSERT(f.calls->back().parameters->key == "b"_sr && !armedFuture.isReady());
	// Resetting after the commit leaves armed watches alone.
	tr.reset();
	ASSERT(!armedFuture.isReady());
	f.calls->back().reply.send(11);
	ASSERT(armedFuture.isReady() && !armedFuture.isError());
	ASSERT(f.map().outstandingWatches == 0 && f.map().size() == 1);
	co_return Void();
}

TEST_CASE("/qvnclient/TransactionWatch/switchAndDrop") {
	WatchFixture f;
	Transaction tr(f.database);
	Reference<KeyWatch> w = keyWatch("k");
	Future<Void> watched = tr.watch(w);
	tr.setReadVersion(7);
	tr.armWatches();
	ASSERT(f.calls->size() == 1 && f.calls->back().parameters->version == 7);

	// A switch of cluster: the old watch is dropped and made again from the lowest version seen.
	Promise<Void> old = *f.switched;
	*f.switched = Promise<Void>();
	old.send(Void());
	ASSERT(f.calls->size() == 2 && f.calls->back().parameters->version == 500 && !watched.isReady());
	ASSERT(f.map().size() == 1);

	// Dropping the watch and its record returns the unit and empties the map.
	watched = Future<Void>();
	w.clear();
	ASSERT(f.map().outstandingWatches == 0 && f.map().size() == 0);
	co_return Void();
}
