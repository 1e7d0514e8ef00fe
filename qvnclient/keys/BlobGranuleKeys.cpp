// Blob-granule metadata codecs.
#include "qvnclient/keys/BlobGranuleKeys.h"

#include <limits>

#include "flow/actor/Assert.h"
#include "flow/util/KeyHelpers.h"
#include "flow/serialize/ObjectSerializer.h"
#include "qvnclient/knobs/KnobCollections.h"
#include "qvnclient/keys/ObjectValueWithPlainVersion.h"
#include "qvnclient/keys/SystemKeyFields.h"
#include "qvnclient/keys/SystemKeys.h"
#include "qvnclient/keys/SystemValueVersions.h"

namespace {
// Keys assume this version; binary values carry it.
constexpr ProtocolVersion blobVersion = systemValueBlobVersion;
// The change log and the newer granule file values carry this one.
constexpr ProtocolVersion blobLogVersion = systemValueShardIdVersion;

Key uidKey(KeyRef prefix, UID id) {
	BinaryWriter writer(PresetVersion(blobVersion));
	writer.serializeBytes(prefix);
	writer << id;
	return writer.toValue();
}

Key rangeKey(KeyRef prefix, KeyRangeRef range) {
	BinaryWriter writer(PresetVersion(blobVersion));
	writer.serializeBytes(prefix);
	writer << range;
	return writer.toValue();
}

// The commit version from the versionstamp that a set-versionstamped-value write put at the end.
Version readVersionstampVersion(BinaryReader& reader) {
	const Version version = readBigEndianVersion(reader);
	reader.readBytes(2);
	return version;
}

void checkFileType(uint8_t fileType) {
	UNSTOPPABLE_ASSERT(fileType == 'D' || fileType == 'S');
}

bool historyShapeValid(const GranuleHistoryRecord& historyValue) {
	return historyValue.parentVersions.empty() ||
	       size_t(historyValue.parentBoundaries.size()) - 1 == size_t(historyValue.parentVersions.size());
}
} // namespace

Value encodeBlobManagerEpochValue(int64_t epoch) {
	return versionedValue(blobVersion, epoch);
}

int64_t decodeBlobManagerEpochValue(ValueRef value) {
	return readVersionedValue<int64_t>(value);
}

bool isBlobRangeActive(ValueRef value) {
	return !value.empty() && value != blobRangeInactive;
}

Key encodeBlobRangeChangeLogKey(Version version) {
	BinaryWriter writer(PresetVersion(blobLogVersion));
	writer.serializeBytes(blobRangeChangeLogKeys.begin);
	writeBigEndianVersion(writer, version);
	return writer.toValue();
}

Value encodeBlobRangeChangeLogValue(const BlobRangeLogEntry& entry) {
	return encodeObjectWithPlainVersion(entry, blobLogVersion);
}

Standalone<BlobRangeLogEntry> decodeBlobRangeChangeLogValue(ValueRef value) {
	ObjectReader reader(value.begin(), value.size(), IncludeVersion());
	BlobRangeLogEntry entry;
	reader.deserialize(entry);
	return Standalone<BlobRangeLogEntry>(entry, reader.arena());
}

Key encodeBlobGranuleFileKey(UID granuleId, Version fileVersion, uint8_t fileType) {
	ASSERT(fileType == 'D' || fileType == 'S');
	BinaryWriter writer(PresetVersion(blobVersion));
	writer.serializeBytes(blobGranuleFileKeys.begin);
	writer << granuleId;
	writeBigEndianVersion(writer, fileVersion);
	writer << fileType;
	return writer.toValue();
}

std::tuple<UID, Version, uint8_t> decodeBlobGranuleFileKey(KeyRef key) {
	BinaryReader reader = keyFieldReader(key, blobGranuleFileKeys.begin, blobVersion);
	UID granuleId;
	reader >> granuleId;
	const Version fileVersion = readBigEndianVersion(reader);
	uint8_t fileType;
	reader >> fileType;
	checkFileType(fileType);
	return {granuleId, fileVersion, fileType};
}

KeyRange encodeBlobGranuleFileKeyRange(UID granuleId) {
	return prefixRange(uidKey(blobGranuleFileKeys.begin, granuleId));
}

Value encodeBlobGranuleFileValue(StringRef fileName, int64_t offset, int64_t length, int64_t fullFileLength,
                                 int64_t logicalSize, const Optional<GranuleFileCipherInfo>& cipherInfo) {
	const bool withLogicalSize = CLIENT_KNOBS->ENABLE_BLOB_GRANULE_FILE_LOGICAL_SIZE;
	BinaryWriter writer(IncludeVersion(withLogicalSize ? blobLogVersion : blobVersion));
	writer << fileName << offset << length << fullFileLength << cipherInfo;
	if (withLogicalSize) writer << logicalSize;
	return writer.toValue();
}

BlobGranuleFileValue decodeBlobGranuleFileValue(ValueRef value) {
	BinaryReader reader = storedValueReader(value);
	BlobGranuleFileValue file;
	reader >> file.fileName >> file.offset >> file.length >> file.fullFileLength >> file.cipherInfo;
	if (reader.protocolVersion() >= blobLogVersion)
		reader >> file.logicalSize;
	else
		file.logicalSize = file.length;
	return file;
}

Value encodeBlobGranulePurgeValue(Version purgeVersion, KeyRangeRef range, bool force) {
	return versionedValue(blobVersion, purgeVersion, range, force);
}

std::tuple<Version, KeyRange, bool> decodeBlobGranulePurgeValue(ValueRef value) {
	return readVersionedValue<Version, KeyRange, bool>(value);
}

Value encodeBlobGranuleMappingValue(UID worker) {
	return versionedValue(blobVersion, worker);
}

UID decodeBlobGranuleMappingValue(ValueRef value) {
	return readVersionedValue<UID>(value);
}

Key encodeBlobGranuleLockKey(KeyRangeRef granuleRange) {
	return rangeKey(blobGranuleLockKeys.begin, granuleRange);
}

Value encodeBlobGranuleLockValue(int64_t first, int64_t second, UID granuleId) {
	return versionedValue(blobVersion, first, second, granuleId);
}

std::tuple<int64_t, int64_t, UID> decodeBlobGranuleLockValue(ValueRef value) {
	return readVersionedValue<int64_t, int64_t, UID>(value);
}

Key encodeBlobGranuleSplitKey(UID first, UID second) {
	BinaryWriter writer(PresetVersion(blobVersion));
	writer.serializeBytes(blobGranuleSplitKeys.begin);
	writer << first << second;
	return writer.toValue();
}

std::pair<UID, UID> decodeBlobGranuleSplitKey(KeyRef key) {
	BinaryReader reader = keyFieldReader(key, blobGranuleSplitKeys.begin, blobVersion);
	const auto [first, second] = readFields<UID, UID>(reader);
	return {first, second};
}

KeyRange encodeBlobGranuleSplitKeyRange(UID first) {
	return prefixRange(uidKey(blobGranuleSplitKeys.begin, first));
}

Value encodeBlobGranuleSplitValue(int32_t splitState) {
	return withVersionstampPlaceholder(versionedValue(blobVersion, splitState));
}

std::pair<int32_t, Version> decodeBlobGranuleSplitValue(ValueRef value) {
	BinaryReader reader = storedValueReader(value);
	const auto splitState = readFields<int32_t>(reader);
	return {splitState, readVersionstampVersion(reader)};
}

Key encodeBlobGranuleMergeKey(UID mergeId) {
	return uidKey(blobGranuleMergeKeys.begin, mergeId);
}

UID decodeBlobGranuleMergeKey(KeyRef key) {
	BinaryReader reader = keyFieldReader(key, blobGranuleMergeKeys.begin, blobVersion);
	return readFields<UID>(reader);
}

Value encodeBlobGranuleMergeValue(KeyRangeRef mergeRange, const std::vector<UID>& parentGranuleIDs,
                                  const std::vector<Key>& parentGranuleRanges,
                                  const std::vector<Version>& parentGranuleStartVersions) {
	ASSERT(parentGranuleIDs.size() == parentGranuleRanges.size() - 1);
	ASSERT(parentGranuleIDs.size() == parentGranuleStartVersions.size());
	return withVersionstampPlaceholder(
	    versionedValue(blobVersion, mergeRange, parentGranuleIDs, parentGranuleRanges, parentGranuleStartVersions));
}

BlobGranuleMergeValue decodeBlobGranuleMergeValue(ValueRef value) {
	BinaryReader reader = storedValueReader(value);
	BlobGranuleMergeValue merge;
	reader >> merge.mergeRange >> merge.parentGranuleIDs >> merge.parentGranuleRanges >>
	    merge.parentGranuleStartVersions;
	merge.mergeVersion = readVersionstampVersion(reader);
	const auto& parentGranuleIDs = merge.parentGranuleIDs;
	UNSTOPPABLE_ASSERT(parentGranuleIDs.size() == merge.parentGranuleRanges.size() - 1);
	UNSTOPPABLE_ASSERT(parentGranuleIDs.size() == merge.parentGranuleStartVersions.size());
	return merge;
}

Key encodeBlobGranuleMergeBoundaryKey(KeyRef boundary) {
	BinaryWriter writer(Unversioned());
	writer.serializeBytes(blobGranuleMergeBoundaryKeys.begin);
	writer.serializeBytes(boundary);
	return writer.toValue();
}

Value encodeBlobGranuleMergeBoundaryValue(const MergeBoundaryRecord& record) {
	return versionedValue(blobVersion, record);
}

Standalone<MergeBoundaryRecord> decodeBlobGranuleMergeBoundaryValue(ValueRef value) {
	return readVersionedValue<Standalone<MergeBoundaryRecord>>(value);
}

Key encodeBlobGranuleHistoryKey(KeyRangeRef granuleRange, Version version) {
	BinaryWriter writer(PresetVersion(blobVersion));
	writer.serializeBytes(blobGranuleHistoryKeys.begin);
	writer << granuleRange;
	writeBigEndianVersion(writer, version);
	return writer.toValue();
}

std::pair<KeyRange, Version> decodeBlobGranuleHistoryKey(KeyRef key) {
	BinaryReader reader = keyFieldReader(key, blobGranuleHistoryKeys.begin, blobVersion);
	KeyRange granuleRange;
	reader >> granuleRange;
	return {granuleRange, readBigEndianVersion(reader)};
}

KeyRange encodeBlobGranuleHistoryKeyRange(KeyRangeRef granuleRange) {
	return KeyRange(KeyRangeRef(encodeBlobGranuleHistoryKey(granuleRange, 0),
	                            encodeBlobGranuleHistoryKey(granuleRange, std::numeric_limits<Version>::max())));
}

Value encodeBlobGranuleHistoryValue(const GranuleHistoryRecord& historyValue) {
	ASSERT(historyShapeValid(historyValue));
	return versionedValue(blobVersion, historyValue);
}

Standalone<GranuleHistoryRecord> decodeBlobGranuleHistoryValue(ValueRef value) {
	auto historyValue = readVersionedValue<Standalone<GranuleHistoryRecord>>(value);
	UNSTOPPABLE_ASSERT(historyShapeValid(historyValue));
	return historyValue;
}
