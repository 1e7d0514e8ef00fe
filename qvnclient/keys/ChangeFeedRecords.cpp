// Change-feed registration, durable feed data and feed-cache codecs.
#include "qvnclient/keys/ChangeFeedRecords.h"

#include "qvnclient/keys/SystemKeyFields.h"
#include "qvnclient/keys/SystemKeys.h"
#include "qvnclient/keys/SystemValueVersions.h"

namespace {
// Keys of this family assume this version; values carry it.
constexpr ProtocolVersion feedVersion = systemValueBlobVersion;
} // namespace

Value encodeChangeFeedValue(KeyRangeRef range, Version popVersion, int32_t status) {
	return versionedValue(feedVersion, range, popVersion, status);
}

std::tuple<KeyRange, Version, int32_t> decodeChangeFeedValue(ValueRef value) {
	return readVersionedValue<KeyRange, Version, int32_t>(value);
}

Key encodeChangeFeedDurableKey(KeyRef feedId, Version version) {
	BinaryWriter writer(PresetVersion(feedVersion));
	writer.serializeBytes(changeFeedDurablePrefix);
	writer << feedId;
	writeBigEndianVersion(writer, version);
	return writer.toValue();
}

std::pair<Key, Version> decodeChangeFeedDurableKey(KeyRef key) {
	BinaryReader reader = keyFieldReader(key, changeFeedDurablePrefix, feedVersion);
	Key feedId;
	reader >> feedId;
	return {feedId, readBigEndianVersion(reader)};
}

Value encodeChangeFeedDurableValue(Standalone<VectorRef<MutationRef>> mutations, Version knownCommittedVersion) {
	BinaryWriter writer(IncludeVersion(feedVersion));
	writeStoredMutations(writer, mutations);
	writer << knownCommittedVersion;
	return writer.toValue();
}

std::pair<Standalone<VectorRef<MutationRef>>, Version> decodeChangeFeedDurableValue(ValueRef value) {
	BinaryReader reader = storedValueReader(value);
	VectorRef<MutationRef> mutations;
	readStoredMutations(reader, mutations);
	Version knownCommittedVersion;
	reader >> knownCommittedVersion;
	return {Standalone<VectorRef<MutationRef>>(mutations, reader.arena()), knownCommittedVersion};
}

Key encodeChangeFeedCacheKey(KeyRef cachePrefix, KeyRef feedId, KeyRangeRef range, Version version) {
	BinaryWriter writer(PresetVersion(feedVersion));
	writer.serializeBytes(cachePrefix);
	writer.serializeBytes(changeFeedCachePrefix);
	writer << feedId << range;
	writeBigEndianVersion(writer, version);
	return writer.toValue();
}

std::tuple<Key, KeyRange, Version> decodeChangeFeedCacheKey(KeyRef cachePrefix, KeyRef key) {
	BinaryReader reader = keyFieldReader(afterPrefix(key, cachePrefix), changeFeedCachePrefix, feedVersion);
	Key feedId;
	KeyRange range;
	reader >> feedId >> range;
	return {feedId, range, readBigEndianVersion(reader)};
}

Value encodeChangeFeedCacheValue(Standalone<VectorRef<MutationsAndVersionRef>> data) {
	BinaryWriter writer(IncludeVersion(feedVersion));
	writeMutationsAndVersions(writer, data);
	return writer.toValue();
}

Standalone<VectorRef<MutationsAndVersionRef>> decodeChangeFeedCacheValue(ValueRef value) {
	BinaryReader reader = storedValueReader(value);
	VectorRef<MutationsAndVersionRef> data;
	readMutationsAndVersions(reader, data);
	return Standalone<VectorRef<MutationsAndVersionRef>>(data, reader.arena());
}

Key encodeChangeFeedCacheFeedKey(KeyRef cachePrefix, KeyRef feedId, KeyRangeRef range) {
	BinaryWriter writer(PresetVersion(feedVersion));
	writer.serializeBytes(changeFeedCacheFeedPrefix);
	writer << cachePrefix << feedId << range;
	return writer.toValue();
}

std::tuple<Key, Key, KeyRange> decodeChangeFeedCacheFeedKey(KeyRef key) {
	BinaryReader reader = keyFieldReader(key, changeFeedCacheFeedPrefix, feedVersion);
	return readFields<Key, Key, KeyRange>(reader);
}

Value encodeChangeFeedCacheFeedValue(Version version, Version popVersion) {
	return versionedValue(feedVersion, version, popVersion);
}

std::pair<Version, Version> decodeChangeFeedCacheFeedValue(ValueRef value) {
	const auto [version, popVersion] = readVersionedValue<Version, Version>(value);
	return {version, popVersion};
}
