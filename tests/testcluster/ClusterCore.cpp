// Commits, read windows and watches of the test cluster.
#include "ClusterCore.h"

#include <algorithm>
#include <cstring>

#include "flow/actor/Actor.h"
#include "flow/actor/Choose.h"
#include "flow/actor/Error.h"
#include "flow/net/Network.h"
#include "qvnclient/ryw/WriteMap.h"
#include "qvnclient/types/Mutation.h"

namespace testcluster {

namespace {

using M = MutationRef;

bool isSupportedType(uint8_t type) {
	return type == M::SetValue || type == M::ClearRange || isAtomicOp(type);
}

// A versionstamped parameter: its last 4 bytes are the little-endian offset of the 10 bytes
// that take the stamp.
bool versionstampOffset(const std::string& param, uint32_t* offset) {
	if (param.size() < 4) return false;
	memcpy(offset, param.data() + param.size() - 4, 4);
	return uint64_t(*offset) + 10 <= param.size() - 4;
}

std::string stamped(const std::string& param, Version version, uint16_t batchIndex) {
	uint32_t offset = 0;
	versionstampOffset(param, &offset);
	std::string out = param.substr(0, param.size() - 4);
	for (int i = 0; i < 8; ++i) out[offset + i] = char(uint64_t(version) >> (56 - 8 * i));
	out[offset + 8] = char(batchIndex >> 8);
	out[offset + 9] = char(batchIndex);
	return out;
}

Future<Void> awaitVersion(Notified<Version>* committed, Version version, double patience) {
	Future<Void> reached = committed->whenAtLeast(version);
	Future<Void> timer = delay(patience);
	auto r = co_await choose(reached, timer);
	if (r.index() != 0) throw future_version();
	co_return Void();
}

} // namespace

ClusterCore::ClusterCore(CoreSettings settings)
  : config(settings), clockStart(now()), committed(std::max<Version>(settings.startVersion, 1)) {}

Version ClusterCore::clockVersion() const {
	return config.startVersion + versionOffset + Version(config.versionsPerSecond * (now() - clockStart));
}

void ClusterCore::advanceTo(Version version) {
	if (version > committed.get()) committed.set(version);
	conflicts.forgetBefore(committed.get() - config.maxWriteTransactionLifeVersions);
}

Version ClusterCore::readVersion() {
	advanceTo(clockVersion());
	return committed.get();
}

void ClusterCore::jumpVersion(int64_t versions) {
	versionOffset += versions;
	advanceTo(committed.get() + versions);
}

int ClusterCore::validate(const CoreTransaction& tr, Version commitVersion) const {
	if (commitVersion - tr.readSnapshot > config.maxWriteTransactionLifeVersions)
		return error_code_transaction_too_old;
	if (locked && !tr.lockAware) return error_code_database_locked;
	if (tr.internal) return 0;
	int64_t bytes = 0;
	for (const CoreMutation& m : tr.mutations) {
		if (!isSupportedType(m.type)) return error_code_client_invalid_operation;
		const bool system = !m.param1.empty() && uint8_t(m.param1[0]) == 0xff;
		const int64_t keyLimit = system ? config.systemKeySizeLimit : config.keySizeLimit;
		uint32_t offset;
		if (m.type == M::SetVersionstampedKey && !versionstampOffset(m.param1, &offset))
			return error_code_client_invalid_operation;
		if (m.type == M::SetVersionstampedValue && !versionstampOffset(m.param2, &offset))
			return error_code_client_invalid_operation;
		if (m.type == M::ClearRange) {
			if (int64_t(m.param1.size()) > keyLimit + 1 || int64_t(m.param2.size()) > keyLimit + 1)
				return error_code_key_too_large;
		} else {
			const int64_t keySize = int64_t(m.param1.size()) - (m.type == M::SetVersionstampedKey ? 4 : 0);
			if (keySize > keyLimit) return error_code_key_too_large;
			if (int64_t(m.param2.size()) > config.valueSizeLimit + (m.type == M::SetVersionstampedValue ? 4 : 0))
				return error_code_value_too_large;
		}
		bytes += int64_t(m.param1.size() + m.param2.size());
	}
	for (const ByteRange& r : tr.writeConflicts) bytes += int64_t(r.begin.size() + r.end.size());
	if (bytes > config.transactionSizeLimit) return error_code_transaction_too_large;
	return 0;
}

void ClusterCore::apply(const CoreMutation& m, Version version, uint16_t batchIndex) {
	switch (m.type) {
	case M::SetValue:
		store.set(m.param1, m.param2, version);
		return;
	case M::ClearRange:
		store.clear(m.param1, m.param2, version);
		return;
	case M::SetVersionstampedKey:
		store.set(stamped(m.param1, version, batchIndex), m.param2, version);
		return;
	case M::SetVersionstampedValue:
		store.set(m.param1, stamped(m.param2, version, batchIndex), version);
		return;
	default: {
		// An atomic operation over the stored value, by the client's own folding rules.
		Arena arena;
		Optional<std::string> existing = store.get(m.param1, version);
		Optional<StringRef> before;
		if (existing.present()) before = StringRef(existing.get());
		BufferedOp result =
		    WriteMap::resolveOps(OpStack(BufferedOp(StringRef(m.param2), m.type)), before, arena);
		if (result.value.present()) store.set(m.param1, result.value.get().toStringView(), version);
		else store.clear(m.param1, m.param1 + std::string(1, '\0'), version);
		return;
	}
	}
}

std::vector<CoreCommitResult> ClusterCore::commitBatch(const std::vector<CoreTransaction>& batch) {
	const Version version = std::max(committed.get() + 1, clockVersion());
	std::vector<CoreCommitResult> results(batch.size());
	uint16_t nextIndex = 0;
	for (size_t i = 0; i < batch.size(); ++i) {
		const CoreTransaction& tr = batch[i];
		CoreCommitResult& result = results[i];
		if (int error = validate(tr, version)) {
			result.error = error;
			continue;
		}
		// Earlier transactions of this batch are already in the history, above every snapshot.
		result.conflictingReadIndices =
		    conflicts.conflictingReads(tr.readSnapshot, tr.readConflicts, tr.reportConflictingKeys);
		if (!result.conflictingReadIndices.empty()) {
			result.error = error_code_not_committed;
			if (!tr.reportConflictingKeys) result.conflictingReadIndices.clear();
			continue;
		}
		result.version = version;
		result.batchIndex = nextIndex++;
		for (const CoreMutation& m : tr.mutations) apply(m, version, result.batchIndex);
		conflicts.add(version, tr.writeConflicts);
	}
	advanceTo(version);
	fireWatches(version);
	return results;
}

Future<Void> ClusterCore::whenReadable(Version version) {
	if (version < committed.get() - config.maxReadTransactionLifeVersions) return transaction_too_old();
	if (version > committed.get() && clockVersion() >= version) advanceTo(clockVersion());
	if (version <= committed.get()) return Void();
	return awaitVersion(&committed, version, config.futureVersionDelay);
}

void ClusterCore::writeAt(Version version, const std::string& key, const Optional<std::string>& value) {
	ASSERT(version == committed.get());
	if (value.present()) store.set(key, value.get(), version);
	else store.clear(key, key + std::string(1, '\0'), version);
}

Future<Void> ClusterCore::whenReached(Version version) {
	if (version > committed.get() && clockVersion() >= version) advanceTo(clockVersion());
	return committed.whenAtLeast(version);
}

Future<Version> ClusterCore::watch(std::string key, Optional<std::string> value, Version version) {
	if (store.get(key, std::max(version, committed.get())) != value) return committed.get();
	auto it = watches.emplace(std::move(key), Watch{ std::move(value), Promise<Version>() });
	return it->second.fired.getFuture();
}

void ClusterCore::fireWatches(Version version) {
	for (auto it = watches.begin(); it != watches.end();) {
		// A watch nobody waits for any more (timed out, cancelled) goes.
		if (it->second.fired.getFutureReferenceCount() == 0) {
			it = watches.erase(it);
		} else if (store.get(it->first, version) != it->second.value) {
			it->second.fired.send(version);
			it = watches.erase(it);
		} else {
			++it;
		}
	}
}

} // namespace testcluster
