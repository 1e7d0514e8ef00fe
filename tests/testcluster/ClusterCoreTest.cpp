// The test cluster's core on its own: commits and conflicts, read windows, versionstamps,
// atomic operations, watches and the lock.
#include "ClusterCore.h"

#include "flow/actor/Actor.h"
#include "flow/actor/UnitTest.h"
#include "qvnclient/types/Mutation.h"

using namespace testcluster;

namespace {

using M = MutationRef;

// A frozen clock: every batch adds exactly one version, so results do not depend on timing.
CoreSettings frozen() {
	CoreSettings s;
	s.startVersion = 100;
	s.versionsPerSecond = 0;
	s.maxReadTransactionLifeVersions = 50;
	s.maxWriteTransactionLifeVersions = 50;
	s.futureVersionDelay = 0.05;
	return s;
}

CoreTransaction setting(Version snapshot, std::string key, std::string value) {
	CoreTransaction tr;
	tr.readSnapshot = snapshot;
	tr.writeConflicts.push_back({ key, key + std::string(1, '\0') });
	tr.mutations.push_back({ M::SetValue, std::move(key), std::move(value) });
	return tr;
}

CoreTransaction readingThenSetting(Version snapshot, std::vector<ByteRange> reads, std::string key) {
	CoreTransaction tr = setting(snapshot, std::move(key), "v");
	tr.readConflicts = std::move(reads);
	return tr;
}

int errorOf(const Future<Void>& f) {
	return f.isError() ? f.getError().code() : (f.isReady() ? 0 : -1);
}

} // namespace

TEST_CASE("/testcluster/core/commitsAndConflicts") {
	ClusterCore core(frozen());
	const Version v0 = core.readVersion();
	auto first = core.commitBatch({ setting(v0, "a", "1") });
	ASSERT_EQ(first[0].error, 0);
	ASSERT_EQ(first[0].version, v0 + 1);
	ASSERT(core.data().get("a", v0 + 1) == Optional<std::string>("1"));
	ASSERT(!core.data().get("a", v0).present());

	// A read of "a" at the old snapshot conflicts; the flag decides whether indices come back.
	const std::vector<ByteRange> reads = { { "x", "y" }, { "a", "b" } };
	auto quiet = core.commitBatch({ readingThenSetting(v0, reads, "c") });
	ASSERT_EQ(quiet[0].error, error_code_not_committed);
	ASSERT(quiet[0].conflictingReadIndices.empty());
	CoreTransaction reporting = readingThenSetting(v0, reads, "c");
	reporting.reportConflictingKeys = true;
	auto reported = core.commitBatch({ reporting });
	ASSERT(reported[0].conflictingReadIndices == std::vector<int>{ 1 });

	// In one batch a later transaction conflicts with an earlier one; indices are per batch.
	const Version v1 = core.readVersion();
	auto batch = core.commitBatch({ setting(v1, "k", "1"), readingThenSetting(v1, { { "k", "l" } }, "m"),
	                                setting(v1, "n", "1") });
	ASSERT(batch[0].error == 0 && batch[1].error == error_code_not_committed && batch[2].error == 0);
	ASSERT(batch[0].version == batch[2].version && batch[0].batchIndex == 0 && batch[2].batchIndex == 1);
	co_return Void();
}

TEST_CASE("/testcluster/core/readWindow") {
	ClusterCore core(frozen());
	const Version start = core.readVersion();
	core.jumpVersion(100);
	const Version now = core.readVersion();
	ASSERT_EQ(now, start + 100);
	// Reads: below the window too old, inside ready, above it future_version after the delay.
	ASSERT_EQ(errorOf(core.whenReadable(now - 51)), error_code_transaction_too_old);
	ASSERT_EQ(errorOf(core.whenReadable(now - 50)), 0);
	Future<Void> future = core.whenReadable(now + 1);
	ASSERT_EQ(errorOf(future), -1);
	Optional<Error> err;
	try {
		co_await future;
	} catch (Error& e) {
		err = e;
	}
	ASSERT(err.present() && err.get().code() == error_code_future_version);
	// A read of a version a commit reaches in time is answered.
	Future<Void> pending = core.whenReadable(core.committedVersion() + 1);
	core.commitBatch({ setting(core.committedVersion(), "a", "1") });
	ASSERT_EQ(errorOf(pending), 0);
	// A commit whose version is too far above its snapshot is too old.
	auto old = core.commitBatch({ setting(now - 60, "a", "2") });
	ASSERT_EQ(old[0].error, error_code_transaction_too_old);
	co_return Void();
}

TEST_CASE("/testcluster/core/versionstampsAndAtomics") {
	ClusterCore core(frozen());
	const Version v = core.readVersion();
	CoreTransaction tr;
	tr.readSnapshot = v;
	// Key "k" + 10 placeholder bytes + offset 1; value 2 bytes + placeholder + offset 2.
	tr.mutations.push_back({ M::SetVersionstampedKey, std::string("k") + std::string(10, '\0') + std::string("\x01\0\0\0", 4), "x" });
	tr.mutations.push_back({ M::SetVersionstampedValue, "vs", std::string("ab") + std::string(10, '\0') + std::string("\x02\0\0\0", 4) });
	tr.mutations.push_back({ M::SetValue, "n", std::string("\xff", 1) });
	tr.mutations.push_back({ M::AddValue, "n", std::string("\x01\x00", 2) });
	tr.mutations.push_back({ M::CompareAndClear, "gone", "x" });
	auto r = core.commitBatch({ setting(v, "pad", "p"), tr });
	ASSERT_EQ(r[1].error, 0);
	ASSERT_EQ(r[1].batchIndex, 1);
	std::string stamp(10, '\0');
	for (int i = 0; i < 8; ++i) stamp[i] = char(uint64_t(r[1].version) >> (56 - 8 * i));
	stamp[9] = 1;
	ASSERT(core.data().get("k" + stamp, r[1].version) == Optional<std::string>("x"));
	ASSERT(core.data().get("vs", r[1].version) == Optional<std::string>("ab" + stamp));
	ASSERT(core.data().get("n", r[1].version) == Optional<std::string>(std::string("\x00\x01", 2)));
	ASSERT(!core.data().get("gone", r[1].version).present());

	// Bad input is refused whole: nothing of the transaction applied.
	struct Case {
		CoreMutation m;
		int error;
	};
	const std::vector<Case> refusals = {
		{ { M::SetVersionstampedKey, std::string("k\x05\0\0\0", 5), "x" }, error_code_client_invalid_operation },
		{ { M::SetVersionstampedValue, "k", "ab" }, error_code_client_invalid_operation },
		{ { M::SetValue, std::string(10001, 'k'), "x" }, error_code_key_too_large },
		{ { M::SetValue, "k", std::string(100001, 'v') }, error_code_value_too_large },
		{ { M::DebugKey, "k", "x" }, error_code_client_invalid_operation },
	};
	for (const Case& c : refusals) {
		CoreTransaction bad = setting(core.readVersion(), "applied", "no");
		bad.mutations.push_back(c.m);
		auto result = core.commitBatch({ bad });
		ASSERT_EQ(result[0].error, c.error);
		ASSERT(!core.data().get("applied", core.committedVersion()).present());
	}
	co_return Void();
}

TEST_CASE("/testcluster/core/watchesAndLock") {
	ClusterCore core(frozen());
	const Version v = core.readVersion();
	Future<Version> unchanged = core.watch("w", Optional<std::string>(), v);
	ASSERT(!unchanged.isReady());
	core.commitBatch({ setting(v, "other", "1") });
	ASSERT(!unchanged.isReady());
	auto r = core.commitBatch({ setting(v, "w", "1") });
	ASSERT(unchanged.isReady() && unchanged.get() == r[0].version);
	// A watch whose value differs already fires at once with the committed version.
	Future<Version> stale = core.watch("w", Optional<std::string>("0"), v);
	ASSERT(stale.isReady() && stale.get() == core.committedVersion());

	core.locked = true;
	auto refused = core.commitBatch({ setting(core.readVersion(), "x", "1") });
	ASSERT_EQ(refused[0].error, error_code_database_locked);
	CoreTransaction aware = setting(core.readVersion(), "x", "1");
	aware.lockAware = true;
	ASSERT_EQ(core.commitBatch({ aware })[0].error, 0);
	co_return Void();
}
