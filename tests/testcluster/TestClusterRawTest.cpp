// The cluster through its raw streams, in this process: every request and reply still goes
// through its wire form. A frozen clock (each commit adds one version) keeps versions exact.
#include "RawTestFixture.h"
#include "TestClusterControl.h"
#include "flow/actor/UnitTest.h"

using namespace testcluster;


TEST_CASE("/testcluster/raw/conflicts") {
	const int proxyCounts[] = { 1, 2 };
	for (int proxies : proxyCounts) {
		RawFixture f(frozenConfig(proxies));
		co_await f.client.refresh();
		ASSERT_EQ(int(f.client.info.commitProxies.size()), proxies);
		const Version v0 = (co_await f.client.readVersion()).version;
		ASSERT_EQ(v0, Version(1000 + 2)); // the bootstrap and the shard map committed one each

		// One batch: a write of k and two reads of k at the same snapshot; only the reporting one
		// gets indices.
		Future<CommitID> writer = f.client.commit(at(v0).set("k", "1"));
		RawCommit quiet{ .snapshot = v0 };
		quiet.read("a", "b").read("k", "l").set("q", "1");
		RawCommit loud = quiet;
		loud.reportConflicts = true;
		Future<CommitID> q = f.client.commit(quiet);
		Future<CommitID> l = f.client.commit(loud);
		const CommitID w = co_await writer;
		ASSERT_EQ(w.version, v0 + 1);
		const CommitID qr = co_await q, lr = co_await l;
		ASSERT(qr.version == invalidVersion && !qr.conflictingRangeIndices.present());
		ASSERT(lr.version == invalidVersion && lr.conflictingRangeIndices.present());
		ASSERT(lr.conflictingRangeIndices.get().size() == 1 && lr.conflictingRangeIndices.get()[0] == 1);

		// Across proxies (or batches): the later reader of the old snapshot conflicts too.
		const CommitID late = co_await f.client.commit(at(v0).read("k", "l").set("r", "1"), proxies - 1);
		ASSERT_EQ(late.version, invalidVersion);
		// A snapshot at the write's version sees no conflict.
		const CommitID fresh = co_await f.client.commit(at(w.version).read("k", "l").set("r", "1"), proxies - 1);
		ASSERT(fresh.version > w.version);
		ASSERT((co_await f.client.get("r", fresh.version)) == Optional<std::string>("1"));
	}
	co_return Void();
}

TEST_CASE("/testcluster/raw/readWindow") {
	RawFixture f(frozenConfig());
	co_await f.client.refresh();
	const Version v = (co_await f.client.readVersion()).version;
	const Version now = std::stoll(runControlCommand(&f.cluster, { "jump", "600" }));
	ASSERT_EQ(now, v + 600);
	// Reads: below the window too old, above the committed version future_version after the delay.
	ASSERT_EQ(co_await errorCodeOf(f.client.get("a", v)), error_code_transaction_too_old);
	ASSERT_EQ(co_await errorCodeOf(f.client.get("a", now + 10)), error_code_future_version);
	ASSERT_EQ(co_await errorCodeOf(f.client.get("a", now)), 0);
	// Commits: a snapshot the jump left behind is too old; the next one commits.
	ASSERT_EQ(co_await errorCodeOf(f.client.commit(at(v).set("a", "1"))),
	          error_code_transaction_too_old);
	const CommitID ok = co_await f.client.commit(at(now).set("a", "1"));
	ASSERT(ok.version > now);
	co_return Void();
}

TEST_CASE("/testcluster/raw/versionstampsAndAtomics") {
	RawFixture f(frozenConfig());
	co_await f.client.refresh();
	const Version v = (co_await f.client.readVersion()).version;
	// Two stamps in one batch: each takes its own commit's version and batch index.
	const std::string offsetZero = bytesOf({ 0, 0, 0, 0 });
	RawCommit first{ .snapshot = v };
	first.atomic(MutationRef::SetVersionstampedValue, "s1", std::string(10, '\0') + offsetZero);
	RawCommit second{ .snapshot = v };
	second.atomic(MutationRef::SetVersionstampedKey, "t/" + std::string(10, '\0') + bytesOf({ 2, 0, 0, 0 }), "x");
	Future<CommitID> a = f.client.commit(first);
	Future<CommitID> b = f.client.commit(second);
	const CommitID ca = co_await a, cb = co_await b;
	ASSERT(ca.version == cb.version && ca.batchIndex != cb.batchIndex);
	auto stamp = [](const CommitID& id) {
		std::string s;
		for (int i = 7; i >= 0; --i) s.push_back(char(uint64_t(id.version) >> (8 * i)));
		s.push_back(char(id.batchIndex >> 8));
		s.push_back(char(id.batchIndex));
		return s;
	};
	ASSERT((co_await f.client.get("s1", ca.version)) == Optional<std::string>(stamp(ca)));
	ASSERT((co_await f.client.get("t/" + stamp(cb), cb.version)) == Optional<std::string>("x"));

	// Atomic operations applied by the server, edge cases of the stored value.
	const struct {
		MutationRef::Type type;
		Optional<std::string> before;
		std::string operand;
		Optional<std::string> after;
	} cases[] = {
		{ MutationRef::AddValue, {}, bytesOf({ 5, 0 }), bytesOf({ 5, 0 }) },
		{ MutationRef::AddValue, bytesOf({ 0xff }), bytesOf({ 1, 0 }), bytesOf({ 0, 1 }) },
		{ MutationRef::AddValue, bytesOf({ 1, 1, 1 }), bytesOf({ 1 }), bytesOf({ 2 }) }, // cut to the operand
		{ MutationRef::Max, bytesOf({ 3 }), bytesOf({ 2 }), bytesOf({ 3 }) },
		{ MutationRef::Min, {}, bytesOf({ 7 }), bytesOf({ 0 }) }, // the first minimum treats absent as zero
		{ MutationRef::AppendIfFits, std::string("ab"), std::string("cd"), std::string("abcd") },
		{ MutationRef::CompareAndClear, std::string("x"), std::string("x"), {} },
		{ MutationRef::ByteMax, std::string("b"), std::string("ab"), std::string("b") },
	};
	int n = 0;
	for (const auto& c : cases) {
		const std::string key = "atomic" + std::to_string(n++);
		Version base = (co_await f.client.readVersion()).version;
		if (c.before.present()) base = (co_await f.client.commit(at(base).set(key, c.before.get()))).version;
		const CommitID done = co_await f.client.commit(at(base).atomic(c.type, key, c.operand));
		ASSERT((co_await f.client.get(key, done.version)) == c.after);
	}
	co_return Void();
}

TEST_CASE("/testcluster/raw/locations") {
	const int proxyCounts[] = { 1, 2 };
	for (int proxies : proxyCounts) {
		RawFixture f(frozenConfig(proxies));
		co_await f.client.refresh();
		// Shards: ["", g) [g, p) [p, \xff) [\xff, \xff\xff).
		const struct {
			const char* begin;
			Optional<std::string> end;
			int limit;
			bool reverse;
			std::vector<std::string> begins;
		} cases[] = {
			{ "g", {}, 1, false, { "g" } },
			{ "g", {}, 1, true, { "" } },           // begin < key <= end backward
			{ "h", {}, 1, true, { "g" } },
			{ "", std::string("z"), 10, false, { "", "g", "p" } },
			{ "", std::string("z"), 2, false, { "", "g" } },
			{ "a", std::string("p"), 10, true, { "g", "" } },
			{ "h", std::string("\xff\x01"), 2, true, { "\xff", "p" } },
		};
		for (const auto& c : cases) {
			GetKeyServerLocationsReply reply = co_await f.client.locations(c.begin, c.end, c.limit, c.reverse, proxies - 1);
			std::vector<std::string> begins;
			for (const auto& [range, servers] : reply.results) {
				begins.push_back(range.begin.toString());
				ASSERT_EQ(servers.size(), size_t(1));
				bool tagged = false;
				for (const auto& [id, tag] : reply.serverTagPairs) tagged = tagged || id == servers[0].id();
				ASSERT(tagged);
			}
			ASSERT(begins == c.begins);
			ASSERT(reply.tssPairs.empty());
		}
	}
	co_return Void();
}

TEST_CASE("/testcluster/raw/storageReads") {
	RawFixture f(frozenConfig());
	co_await f.client.refresh();
	Version v = (co_await f.client.readVersion()).version;
	RawCommit fill{ .snapshot = v };
	for (const char* k : { "a", "c", "g", "h", "o", "p", "q" }) fill.set(k, std::string("v") + k);
	v = (co_await f.client.commit(fill)).version;

	// getKey across the three user shards, walked like a client, equals the plain answer.
	const std::vector<std::string> keys{ "a", "c", "g", "h", "o", "p", "q" };
	const char* const starts[] = { "", "b", "g", "o", "p", "z" };
	const int offsets[] = { -3, -1, 0, 1, 2, 4 };
	for (const char* start : starts) {
		for (int offset : offsets) {
			const std::string startKey = start;
			KeySelector selector(KeySelectorRef(StringRef(startKey), false, offset));
			for (int hops = 0; hops < 6; ++hops) {
				const bool backward = !selector.orEqual && selector.offset <= 0;
				Future<GetKeyServerLocationsReply> located = f.client.locations(selector.key.toString(), {}, 1, backward);
				GetKeyServerLocationsReply at = co_await located;
				GetKeyRequest request;
				request.selector = KeySelectorRef(request.arena, selector);
				request.version = v;
				GetKeyReply reply = co_await at.results[0].second[0].getKey.getReply(request);
				selector = reply.selector;
				if ((selector.orEqual && selector.offset == 0) || selector.key == "\xff"_sr ||
				    (selector.key.empty() && selector.offset <= 0))
					break;
			}
			const auto base = std::lower_bound(keys.begin(), keys.end(), std::string(start));
			const long index = long(base - keys.begin()) + offset - 1;
			const std::string expected = index < 0 ? "" : index >= long(keys.size()) ? "\xff" : keys[size_t(index)];
			ASSERT(selector.key.toString() == expected);
		}
	}

	// getKeyValues on the middle shard: limits, reverse, and wrong_shard_server elsewhere.
	std::vector<StorageServerInterface> middle = co_await f.client.serversOf("h");
	auto range = [&](int limit) {
		GetKeyValuesRequest request;
		request.begin = firstGreaterOrEqual(KeyRef(request.arena, "g"_sr));
		request.end = firstGreaterOrEqual(KeyRef(request.arena, "z"_sr));
		request.version = v;
		request.limit = limit;
		request.limitBytes = 1000;
		return middle[0].getKeyValues.getReply(request);
	};
	GetKeyValuesReply forward = co_await range(2);
	ASSERT(forward.data.size() == 2 && forward.data[0].key == "g"_sr && forward.more);
	GetKeyValuesReply backward = co_await range(-5);
	ASSERT(backward.data.size() == 3 && backward.data[0].key == "o"_sr && !backward.more);
	ASSERT_EQ(co_await errorCodeOf(range(0)), error_code_client_invalid_operation);
	GetValueRequest elsewhere;
	elsewhere.key = Key("a"_sr);
	elsewhere.version = v;
	ASSERT_EQ(co_await errorCodeOf(middle[0].getValue.getReply(elsewhere)), error_code_wrong_shard_server);
	co_return Void();
}

TEST_CASE("/testcluster/raw/watches") {
	RawFixture f(frozenConfig());
	co_await f.client.refresh();
	const Version v = (co_await f.client.readVersion()).version;
	std::vector<StorageServerInterface> team = co_await f.client.serversOf("w");
	auto watch = [&](Optional<std::string> value, Version at) {
		WatchValueRequest request;
		request.key = Key("w"_sr);
		if (value.present()) request.value = Value(StringRef(value.get()));
		request.version = at;
		return team[0].watchValue.getReply(request);
	};
	Future<WatchValueReply> absent = watch({}, v);
	// A watch set above the committed version waits for it instead of failing.
	Future<WatchValueReply> ahead = watch({}, v + 1);
	const CommitID set = co_await f.client.commit(at(v).set("w", "1"));
	ASSERT_EQ((co_await absent).version, set.version);
	ASSERT_EQ((co_await ahead).version, set.version);
	// Already different: answered at once with the committed version.
	ASSERT_EQ((co_await watch(std::string("0"), v)).version, set.version);
	// Unchanged: timed_out after the watch timeout; over the cap: watch_cancelled.
	std::vector<Future<WatchValueReply>> held;
	for (int i = 0; i < 4; ++i) held.push_back(watch(std::string("1"), set.version));
	ASSERT_EQ(co_await errorCodeOf(held[3]), error_code_watch_cancelled);
	ASSERT_EQ(co_await errorCodeOf(held[0]), error_code_timed_out);
	co_return Void();
}
