// Mutation-log and apply-log key layout.
#include "qvnclient/backup/BackupLogKeys.h"

#include <algorithm>
#include <cstring>

#include "flow/actor/Error.h"
#include "flow/trace/Trace.h"
#include "flow/util/BigEndian.h"
#include "flow/util/Hash.h"
#include "qvnclient/keys/SystemKeys.h"
#include "qvnclient/knobs/KnobCollections.h"

namespace {

constexpr int logKeyVersionOffset = 25;
constexpr int logKeyPartOffset = 33;

// prefix + uid value + hash + BE64(version), in `arena`.
KeyRef versionKey(Arena& arena, KeyRef prefix, KeyRef uidValue, uint8_t hash, Version v) {
	const int length = prefix.size() + uidValue.size() + 9;
	uint8_t* out = new (arena) uint8_t[length];
	std::memcpy(out, prefix.begin(), size_t(prefix.size()));
	std::memcpy(out + prefix.size(), uidValue.begin(), size_t(uidValue.size()));
	out[prefix.size() + uidValue.size()] = hash;
	writeBigEndian(out + prefix.size() + uidValue.size() + 1, uint64_t(v));
	return KeyRef(out, length);
}

Standalone<VectorRef<KeyRangeRef>> rangesOf(Version begin, Version end, KeyRef prefix, KeyRef uidValue,
                                            int64_t blockSize, int64_t lastBlockEnd) {
	Standalone<VectorRef<KeyRangeRef>> ranges;
	const int64_t logBlock = CLIENT_KNOBS->LOG_RANGE_BLOCK_SIZE;
	for (int64_t k = begin / blockSize; k < lastBlockEnd / blockSize; ++k) {
		const uint8_t hash = mutationLogHashByte(uint32_t((k * blockSize) / logBlock));
		const Version b = std::max<int64_t>(begin, k * blockSize);
		const Version e = std::min<int64_t>(end, (k + 1) * blockSize);
		Arena& arena = ranges.arena();
		KeyRangeRef range(versionKey(arena, prefix, uidValue, hash, b), versionKey(arena, prefix, uidValue, hash, e));
		ranges.push_back(arena, range);
	}
	return ranges;
}

Key pointKey(Version v, KeyRef prefix, KeyRef uidValue) {
	Key key;
	KeyRef ref = versionKey(key.arena(), prefix, uidValue,
	                        mutationLogHashByte(uint32_t((v - 1) / CLIENT_KNOBS->LOG_RANGE_BLOCK_SIZE)), v);
	return Key(ref, key.arena());
}

void checkLogKeyLength(KeyRef key, int needed) {
	if (key.size() < needed) {
		TraceEvent(SevWarnAlways, "InvalidMutationLogKey").detail("Key", key).detail("Length", key.size());
		throw restore_corrupted_data();
	}
}

} // namespace

uint8_t mutationLogHashByte(uint32_t block) {
	const uint8_t le[4] = {uint8_t(block), uint8_t(block >> 8), uint8_t(block >> 16), uint8_t(block >> 24)};
	return uint8_t(hashlittle(le, sizeof(le), 0));
}

uint8_t mutationLogHashOfVersion(Version v) {
	return mutationLogHashByte(uint32_t(v / CLIENT_KNOBS->LOG_RANGE_BLOCK_SIZE));
}

Standalone<VectorRef<KeyRangeRef>> getLogRanges(Version begin, Version end, KeyRef destUidValue, int blockSize) {
	return rangesOf(begin, end, backupLogKeys.begin, destUidValue, blockSize, end + blockSize - 1);
}

Standalone<VectorRef<KeyRangeRef>> getApplyRanges(Version begin, Version end, KeyRef backupUidValue) {
	const int64_t blockSize = CLIENT_KNOBS->APPLY_BLOCK_SIZE;
	return rangesOf(begin, end, applyLogKeys.begin, backupUidValue, blockSize, end - 1 + blockSize);
}

Key getLogKey(Version v, KeyRef destUidValue) {
	return pointKey(v, backupLogKeys.begin, destUidValue);
}

Key getApplyKey(Version v, KeyRef backupUidValue) {
	return pointKey(v, applyLogKeys.begin, backupUidValue);
}

Version logKeyVersion(KeyRef key) {
	checkLogKeyLength(key, logKeyVersionOffset + 8);
	return Version(readBigEndian<uint64_t>(key.begin() + logKeyVersionOffset));
}

std::pair<uint64_t, uint32_t> logKeyVersionAndPart(KeyRef key) {
	checkLogKeyLength(key, logKeyPartOffset + 4);
	return {readBigEndian<uint64_t>(key.begin() + logKeyVersionOffset),
	        readBigEndian<uint32_t>(key.begin() + logKeyPartOffset)};
}
