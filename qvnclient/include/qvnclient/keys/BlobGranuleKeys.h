// Codecs of the blob-granule metadata of the system keyspace: blobbified ranges and their change
// log, the blob manager's epoch, and per granule its files, owner, lock, splits, merges, merge
// boundaries, history and purge requests. Keys assume their fixed version and store none; values
// lead with theirs.
#pragma once

#include <tuple>
#include <utility>
#include <vector>

#include "flow/util/Optional.h"
#include "flow/util/UID.h"
#include "qvnclient/keys/BlobGranuleRecords.h"
#include "qvnclient/types/Key.h"
#include "qvnclient/types/KeyRange.h"
#include "qvnclient/types/Version.h"

Value encodeBlobManagerEpochValue(int64_t epoch);
int64_t decodeBlobManagerEpochValue(ValueRef value);

// Every non-empty value of the blob-range map marks an active range.
bool isBlobRangeActive(ValueRef value);

// The prefix of every change-log entry written at this version.
Key encodeBlobRangeChangeLogKey(Version version);
Value encodeBlobRangeChangeLogValue(const BlobRangeLogEntry& entry);
Standalone<BlobRangeLogEntry> decodeBlobRangeChangeLogValue(ValueRef value);

// The type is 'D' (delta) or 'S' (snapshot); any other is an internal error.
Key encodeBlobGranuleFileKey(UID granuleId, Version fileVersion, uint8_t fileType);
std::tuple<UID, Version, uint8_t> decodeBlobGranuleFileKey(KeyRef key);
KeyRange encodeBlobGranuleFileKeyRange(UID granuleId);

struct BlobGranuleFileValue {
	Key fileName;
	int64_t offset = 0;
	int64_t length = 0;
	int64_t fullFileLength = 0;
	int64_t logicalSize = 0;
	Optional<GranuleFileCipherInfo> cipherInfo;
};
// The client knob ENABLE_BLOB_GRANULE_FILE_LOGICAL_SIZE chooses the newer form with the logical
// size; the older form reads back with the length as the logical size.
Value encodeBlobGranuleFileValue(StringRef fileName, int64_t offset, int64_t length, int64_t fullFileLength,
                                 int64_t logicalSize, const Optional<GranuleFileCipherInfo>& cipherInfo);
BlobGranuleFileValue decodeBlobGranuleFileValue(ValueRef value);

Value encodeBlobGranulePurgeValue(Version purgeVersion, KeyRangeRef range, bool force);
std::tuple<Version, KeyRange, bool> decodeBlobGranulePurgeValue(ValueRef value);

Value encodeBlobGranuleMappingValue(UID worker);
UID decodeBlobGranuleMappingValue(ValueRef value);

Key encodeBlobGranuleLockKey(KeyRangeRef granuleRange);
Value encodeBlobGranuleLockValue(int64_t first, int64_t second, UID granuleId);
std::tuple<int64_t, int64_t, UID> decodeBlobGranuleLockValue(ValueRef value);

Key encodeBlobGranuleSplitKey(UID first, UID second);
std::pair<UID, UID> decodeBlobGranuleSplitKey(KeyRef key);
KeyRange encodeBlobGranuleSplitKeyRange(UID first);
// Ends with the versionstamp placeholder of a set-versionstamped-value write.
Value encodeBlobGranuleSplitValue(int32_t splitState);
// The stored value, versionstamp filled: the state and the commit version.
std::pair<int32_t, Version> decodeBlobGranuleSplitValue(ValueRef value);

Key encodeBlobGranuleMergeKey(UID mergeId);
UID decodeBlobGranuleMergeKey(KeyRef key);
// n parents have n + 1 boundary keys and n start versions, else an internal error.
Value encodeBlobGranuleMergeValue(KeyRangeRef mergeRange, const std::vector<UID>& parentGranuleIDs,
                                  const std::vector<Key>& parentGranuleRanges,
                                  const std::vector<Version>& parentGranuleStartVersions);
struct BlobGranuleMergeValue {
	KeyRange mergeRange;
	Version mergeVersion = invalidVersion;
	std::vector<UID> parentGranuleIDs;
	std::vector<Key> parentGranuleRanges;
	std::vector<Version> parentGranuleStartVersions;
};
BlobGranuleMergeValue decodeBlobGranuleMergeValue(ValueRef value);

Key encodeBlobGranuleMergeBoundaryKey(KeyRef boundary);
Value encodeBlobGranuleMergeBoundaryValue(const MergeBoundaryRecord& record);
Standalone<MergeBoundaryRecord> decodeBlobGranuleMergeBoundaryValue(ValueRef value);

Key encodeBlobGranuleHistoryKey(KeyRangeRef granuleRange, Version version);
std::pair<KeyRange, Version> decodeBlobGranuleHistoryKey(KeyRef key);
// Every history key of the range with a version from 0 up to (excluding) the largest version.
KeyRange encodeBlobGranuleHistoryKeyRange(KeyRangeRef granuleRange);
// Parent versions must be empty or one fewer than the boundaries, else an internal error.
Value encodeBlobGranuleHistoryValue(const GranuleHistoryRecord& record);
Standalone<GranuleHistoryRecord> decodeBlobGranuleHistoryValue(ValueRef value);
