// The heart of a test cluster: its version clock, its versioned data, conflict detection and
// the commit of a batch of transactions. Every role of the cluster (proxies, storage servers)
// works on one core; the core knows nothing of messages, so it can be tested on its own.
// Network thread only.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "ConflictHistory.h"
#include "VersionedStore.h"
#include "flow/actor/Future.h"
#include "flow/actor/Notified.h"
#include "flow/util/Optional.h"
#include "qvnclient/types/Version.h"

namespace testcluster {

struct CoreSettings {
	Version startVersion = 1;
	// 0 freezes the clock: each batch then adds one version.
	int64_t versionsPerSecond = 1000000;
	int64_t maxReadTransactionLifeVersions = 5000000;
	int64_t maxWriteTransactionLifeVersions = 5000000;
	double futureVersionDelay = 1.0;
	int64_t valueSizeLimit = 100000;
	int64_t keySizeLimit = 10000;
	int64_t systemKeySizeLimit = 30000;
	int64_t transactionSizeLimit = 10000000;
};

struct CoreMutation {
	uint8_t type = 0;
	std::string param1;
	std::string param2;
};

struct CoreTransaction {
	Version readSnapshot = 0;
	std::vector<ByteRange> readConflicts;
	std::vector<ByteRange> writeConflicts;
	std::vector<CoreMutation> mutations;
	bool lockAware = false;
	bool reportConflictingKeys = false;
	// The cluster's own rows (bootstrap, shard map): no size limits.
	bool internal = false;
};

struct CoreCommitResult {
	int error = 0; // 0: committed at (version, batchIndex)
	Version version = invalidVersion;
	uint16_t batchIndex = 0;
	std::vector<int> conflictingReadIndices;
};

class ClusterCore {
public:
	explicit ClusterCore(CoreSettings settings);

	// The committed version; an idle cluster's version follows the clock.
	Version readVersion();
	Version committedVersion() const { return committed.get(); }

	// Commits what it can of a batch at one new version; results in request order.
	std::vector<CoreCommitResult> commitBatch(const std::vector<CoreTransaction>& batch);

	// Ready once reads at `version` may be answered: transaction_too_old below the read window,
	// future_version when the version is not reached within the future-version delay.
	Future<Void> whenReadable(Version version);

	// Ready once the committed version reaches `version`, however long that takes.
	Future<Void> whenReached(Version version);
	// Moves the committed version along the clock while nobody commits.
	void tick() { advanceTo(clockVersion()); }
	// Writes one row at the version just committed, as part of that commit (records a proxy
	// adds to a batch).
	void writeAt(Version version, const std::string& key, const Optional<std::string>& value);
	// Drops data history that no read inside the window can reach.
	void compact() { store.forgetBefore(committed.get() - config.maxReadTransactionLifeVersions); }

	// Fires with the version of the first commit that changes `key` away from `value`, or at once
	// with the committed version when it differs already at `version`.
	Future<Version> watch(std::string key, Optional<std::string> value, Version version);
	int outstandingWatches() const { return int(watches.size()); }

	const VersionedStore& data() const { return store; }
	const CoreSettings& settings() const { return config; }

	// Moves the version forward by `versions` (test control).
	void jumpVersion(int64_t versions);
	bool locked = false;

private:
	Version clockVersion() const;
	void advanceTo(Version version);
	// The error a transaction fails with before any of it is applied, or 0.
	int validate(const CoreTransaction& tr, Version commitVersion) const;
	void apply(const CoreMutation& m, Version version, uint16_t batchIndex);
	void fireWatches(Version version);

	CoreSettings config;
	double clockStart;
	Version versionOffset = 0;
	Notified<Version> committed;
	VersionedStore store;
	ConflictHistory conflicts;
	struct Watch {
		Optional<std::string> value;
		Promise<Version> fired;
	};
	std::multimap<std::string, Watch> watches;
};

} // namespace testcluster
