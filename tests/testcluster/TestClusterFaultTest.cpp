// The cluster's stored records read back by hand, its test controls and fault rules, refused
// input, and runs repeated from one seed.
#include "IdempotencyRecords.h"
#include "RawTestFixture.h"
#include "TestClusterControl.h"
#include "flow/actor/UnitTest.h"
#include "flow/serialize/ObjectSerializer.h"
#include "qvnclient/keys/KeyServers.h"
#include "qvnclient/keys/SystemKeys.h"

using namespace testcluster;

TEST_CASE("/testcluster/raw/systemKeysByHand") {
	RawFixture f(frozenConfig());
	co_await f.client.refresh();
	// The idempotency record key of the example: version 100000000, high byte 1.
	ASSERT(idempotencyRecordKey(100000000, 1) ==
	       bytesOf({ 0xFF, 0x02, 0x2F, 0x69, 0x64, 0x6D, 0x70, 0x2F, 0, 0, 0, 0, 0x05, 0xF5, 0xE1, 0, 0x01 }));
	// A commit with an id writes its record at its own version.
	Version v = (co_await f.client.readVersion()).version;
	RawCommit withId{ .snapshot = v };
	withId.set("i", "1").idempotencyId = std::string(20, 'q');
	const CommitID committed = co_await f.client.commit(withId);
	const Optional<std::string> record =
	    co_await f.client.get(idempotencyRecordKey(committed.version, uint8_t(committed.batchIndex >> 8)), committed.version);
	ASSERT(record.present() && record.get().size() == 16 + 1 + 20 + 1);
	ASSERT(record.get().substr(0, 8) == bytesOf({ 0x00, 0x00, 0x00, 0x73, 0xB0, 0x00, 0x7A, 0x0E }));
	ASSERT(record.get().substr(17, 20) == std::string(20, 'q') && uint8_t(record.get()[16]) == 20);

	// The leader record: the protocol version (little-endian, with the object-form flag that
	// versioned object forms carry), then the controller's published interface.
	Optional<LeaderInfo> leader = co_await f.client.leader(f.cluster.config().clusterKey);
	ASSERT(leader.present() && !leader.get().forward);
	ASSERT(leader.get().serializedInfo.substr(0, 8) ==
	       StringRef(bytesOf({ 0x00, 0x00, 0x00, 0x73, 0xB0, 0x00, 0x7A, 0x1E })));
	const ClusterInterface published =
	    ObjectReader::fromStringRef<ClusterControllerClientInterface>(leader.get().serializedInfo, IncludeVersion())
	        .clientInterface;
	ASSERT(published.id() == f.cluster.controller().id());

	// The shard map in "\xff/keyServers/" names the servers the location replies name, at each
	// version, a split included.
	for (int round = 0; round < 2; ++round) {
		v = (co_await f.client.readVersion()).version;
		RangeResult tags;
		std::vector<std::string> mapBegins;
		std::vector<std::vector<UID>> mapTeams;
		std::vector<StorageServerInterface> team = co_await f.client.serversOf("\xff/keyServers/");
		GetKeyValuesRequest request;
		request.begin = firstGreaterOrEqual(KeyRef(request.arena, keyServersKeys.begin));
		request.end = firstGreaterOrEqual(KeyRef(request.arena, keyServersKeys.end));
		request.version = v;
		request.limit = 100;
		request.limitBytes = 100000;
		GetKeyValuesReply rows = co_await team[0].getKeyValues.getReply(request);
		for (const KeyValueRef& kv : rows.data) {
			std::vector<UID> src, dest;
			decodeKeyServersValue(tags, kv.value, src, dest);
			mapBegins.push_back(kv.key.dropPrefix(keyServersKeys.begin).toString());
			mapTeams.push_back(src);
		}
		GetKeyServerLocationsReply located = co_await f.client.locations("", std::string("\xff\xff"), 100, false);
		ASSERT_EQ(mapBegins.size(), located.results.size() + 1); // closed at "\xff\xff"
		for (size_t i = 0; i < located.results.size(); ++i) {
			ASSERT(mapBegins[i] == located.results[i].first.begin.toString());
			ASSERT(mapTeams[i].size() == 1 && mapTeams[i][0] == located.results[i].second[0].id());
		}
		ASSERT(mapBegins.back() == "\xff\xff" && mapTeams.back().empty());
		if (round == 0) ASSERT(runControlCommand(&f.cluster, { "split", "k" }) == "ok");
	}
	co_return Void();
}

namespace {

Future<GetValueReply> rawGet(const StorageServerInterface& server, std::string key, Version version) {
	GetValueRequest request;
	request.key = Key(StringRef(key));
	request.version = version;
	return server.getValue.getReply(request);
}

} // namespace

TEST_CASE("/testcluster/raw/faults") {
	RawFixture f(frozenConfig(1, { "m" }));
	TestCluster* c = &f.cluster;
	co_await f.client.refresh();
	Version v = (co_await f.client.readVersion()).version;
	v = (co_await f.client.commit(at(v).set("a", "1").set("n", "2"))).version;
	std::vector<StorageServerInterface> low = co_await f.client.serversOf("a");

	// Storage replies: the error as the reply, in the member, a penalty, the cached flag; each
	// for one request, the next one answered plainly.
	runControlCommand(c, { "fault", "storage", "-1", "getValue", "1", "error", "1037" });
	ASSERT_EQ(co_await errorCodeOf(rawGet(low[0], "a", v)), error_code_process_behind);
	runControlCommand(c, { "fault", "storage", "-1", "getValue", "1", "member", "1001" });
	GetValueReply member = co_await rawGet(low[0], "a", v);
	ASSERT(member.error.present() && member.error.get().code() == error_code_wrong_shard_server);
	runControlCommand(c, { "fault", "storage", "-1", "*", "1", "penalty", "2.5" });
	runControlCommand(c, { "fault", "storage", "-1", "*", "1", "cached" });
	GetValueReply penalised = co_await rawGet(low[0], "a", v);
	GetValueReply cached = co_await rawGet(low[0], "a", v);
	GetValueReply plain = co_await rawGet(low[0], "a", v);
	ASSERT(penalised.penalty == 2.5 && !penalised.serverFlag && cached.serverFlag && plain.penalty == 1.0);
	ASSERT(plain.value == Optional<Value>(Value("1"_sr)) && !plain.error.present());

	// Commits: refused unapplied, applied then failed, held until released.
	runControlCommand(c, { "fault", "commit", "0", "commit", "1", "error", "1021" });
	ASSERT_EQ(co_await errorCodeOf(f.client.commit(at(v).set("b", "1"))), error_code_commit_unknown_result);
	runControlCommand(c, { "fault", "commit", "0", "commit", "1", "applied-error", "1021" });
	ASSERT_EQ(co_await errorCodeOf(f.client.commit(at(v).set("c", "1"))), error_code_commit_unknown_result);
	v = (co_await f.client.readVersion()).version;
	ASSERT(!(co_await f.client.get("b", v)).present() && (co_await f.client.get("c", v)).present());
	runControlCommand(c, { "fault", "commit", "0", "commit", "1", "hold" });
	Future<CommitID> held = f.client.commit(at(v).set("d", "1"));
	const CommitID passing = co_await f.client.commit(at(v).set("e", "1"));
	ASSERT(!held.isReady());
	runControlCommand(c, { "release" });
	ASSERT((co_await held).version > passing.version);

	// GRV: throttle flags and a stale proxy id.
	runControlCommand(c, { "fault", "grv", "-1", "getConsistentReadVersion", "1", "throttle", "2" });
	runControlCommand(c, { "fault", "grv", "-1", "getConsistentReadVersion", "1", "stale-proxy" });
	GetReadVersionReply throttled = co_await f.client.readVersion();
	GetReadVersionReply stale = co_await f.client.readVersion();
	ASSERT(throttled.defaultPriorityThrottled && throttled.batchPriorityThrottled);
	ASSERT(stale.proxyId != f.client.info.grvProxies[0].id() && throttled.proxyId == f.client.info.grvProxies[0].id());

	// Lock: reported by GRV; only lock-aware commits pass.
	runControlCommand(c, { "lock" });
	v = (co_await f.client.readVersion()).version;
	ASSERT((co_await f.client.readVersion()).locked);
	ASSERT_EQ(co_await errorCodeOf(f.client.commit(at(v).set("f", "1"))), error_code_database_locked);
	RawCommit aware = at(v);
	aware.set("f", "2").lockAware = true;
	ASSERT((co_await f.client.commit(aware)).version > v);
	runControlCommand(c, { "unlock" });

	// Moving the shard of "a" away: the old server refuses it, the new one serves it.
	runControlCommand(c, { "move", "a", "2" });
	v = (co_await f.client.readVersion()).version;
	std::vector<StorageServerInterface> moved = co_await f.client.serversOf("a");
	ASSERT(moved[0].id() != low[0].id());
	ASSERT_EQ(co_await errorCodeOf(rawGet(low[0], "a", v)), error_code_wrong_shard_server);
	ASSERT((co_await rawGet(moved[0], "a", v)).value.present());

	// Stalled or failed, a server answers once restored; failing breaks its failure stream.
	ReplyPromise<Void> failure;
	moved[0].waitFailure.send(failure);
	Future<Void> alive = failure.getFuture();
	const char* const states[] = { "stall", "fail" };
	for (const char* state : states) {
		runControlCommand(c, { "storage", "2", state });
		Future<GetValueReply> waiting = rawGet(moved[0], "a", v);
		co_await delay(0.01);
		ASSERT(!waiting.isReady());
		runControlCommand(c, { "storage", "2", "restore" });
		ASSERT((co_await waiting).value.present());
	}
	ASSERT_EQ(co_await errorCodeOf(alive), error_code_broken_promise);

	// Recovery: a new generation; the held commit of the old one ends broken and never applies.
	const UID oldInfo = f.client.info.id;
	const ClientDBInfo oldGeneration = f.client.info;
	runControlCommand(c, { "fault", "commit", "0", "commit", "1", "hold" });
	Future<CommitID> orphan = f.client.commit(at(v).set("g", "1"));
	co_await delay(0.01);
	runControlCommand(c, { "recover" });
	ASSERT_EQ(co_await errorCodeOf(orphan), error_code_broken_promise);
	runControlCommand(c, { "release" });
	ClientDBInfo next = co_await f.client.clientInfo(oldInfo);
	ASSERT(next.id != oldInfo && next.commitProxies[0].id() != oldGeneration.commitProxies[0].id());
	f.client.info = next;
	v = (co_await f.client.readVersion()).version;
	ASSERT(!(co_await f.client.get("g", v)).present());
	ASSERT_EQ(runControlCommand(c, { "count", "commit", "commit" }), std::string("8"));
	co_return Void();
}

TEST_CASE("/testcluster/raw/badInput") {
	TestClusterConfig config = frozenConfig();
	config.core.keySizeLimit = 100;
	config.core.valueSizeLimit = 100;
	config.core.transactionSizeLimit = 1000;
	RawFixture f(config);
	co_await f.client.refresh();
	const Version v = (co_await f.client.readVersion()).version;
	std::string bigValue(101, 'v');
	RawCommit tooManyBytes = at(v);
	for (int i = 0; i < 20; ++i) tooManyBytes.set("k" + std::to_string(i), std::string(60, 'v'));
	RawCommit outsideStamp = at(v);
	outsideStamp.atomic(MutationRef::SetVersionstampedValue, "s", std::string(10, '\0') + bytesOf({ 1, 0, 0, 0 }));
	RawCommit corrupted = at(v);
	corrupted.atomic(MutationRef::Type(MutationRef::SetValue | MutationRef::ChecksumFlag), "c", "1" + bytesOf({ 1, 2, 3, 4 }));
	RawCommit invertedRead = at(v);
	invertedRead.read("b", "a").set("k", "1");
	const struct {
		RawCommit commit;
		int error;
	} cases[] = {
		{ at(v).set(std::string(101, 'k'), "1"), error_code_key_too_large },
		{ at(v).set("k", bigValue), error_code_value_too_large },
		{ tooManyBytes, error_code_transaction_too_large },
		{ outsideStamp, error_code_client_invalid_operation },
		{ corrupted, error_code_checksum_failed },
	};
	for (const auto& c : cases) {
		ASSERT_EQ(co_await errorCodeOf(f.client.commit(c.commit)), c.error);
		// Nothing of it applied, and the next good request is answered.
		const CommitID next = co_await f.client.commit(at(v).set("good", "1"));
		ASSERT(next.version > v && !(co_await f.client.get("k", next.version)).present());
	}
	// Controls need the token; a bad command is refused, and the next good one answered.
	Future<Void> control = serveTestClusterControl(&f.cluster, "secret");
	const TestClusterControl wrong(f.address.toString() + "/wrong"), right(f.address.toString() + "/secret");
	const std::vector<std::string> version{ "version" }, incomplete{ "split" }, split{ "split", "\\x01" };
	ASSERT_EQ(co_await errorCodeOf(wrong.run(version)), error_code_permission_denied);
	ASSERT_EQ(co_await errorCodeOf(right.run(incomplete)), error_code_client_invalid_operation);
	ASSERT_EQ(co_await right.run(split), std::string("ok"));
	co_return Void();
}

TEST_CASE("/testcluster/raw/determinism") {
	// The same seed and script give the same versions, indices, stamps and ids.
	std::vector<std::string> runs;
	for (int run = 0; run < 2; ++run) {
		seedDeterministicRandom(77);
		RawFixture f(frozenConfig(2));
		co_await f.client.refresh();
		std::string log = f.client.info.id.toString();
		Version v = (co_await f.client.readVersion()).version;
		for (int i = 0; i < 3; ++i) {
			RawCommit stamped = at(v);
			stamped.atomic(MutationRef::SetVersionstampedValue, "s" + std::to_string(i), std::string(10, '\0') + bytesOf({ 0, 0, 0, 0 }));
			Future<CommitID> a = f.client.commit(stamped, i % 2);
			Future<CommitID> b = f.client.commit(at(v).set("x", std::to_string(i)), i % 2);
			const CommitID ca = co_await a, cb = co_await b;
			log += " " + std::to_string(ca.version) + "/" + std::to_string(ca.batchIndex) + "/" +
			       std::to_string(cb.version) + "/" + std::to_string(cb.batchIndex);
			log += " " + printable(StringRef((co_await f.client.get("s" + std::to_string(i), ca.version)).get()));
			v = std::max(ca.version, cb.version);
		}
		runs.push_back(log);
	}
	ASSERT(runs[0] == runs[1]);
	co_return Void();
}
