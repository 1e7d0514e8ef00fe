// Blob worker registration and blob-restore key codecs.
#include "qvnclient/keys/BlobWorkerKeys.h"

#include "qvnclient/keys/ObjectValueWithPlainVersion.h"
#include "qvnclient/keys/SystemKeyFields.h"
#include "qvnclient/keys/SystemKeys.h"
#include "qvnclient/keys/SystemValueVersions.h"

namespace {
// Keys assume this version.
constexpr ProtocolVersion keyVersion = systemValueBlobVersion;

template <class T>
Key keyWith(KeyRef prefix, const T& field) {
	BinaryWriter writer(PresetVersion(keyVersion));
	writer.serializeBytes(prefix);
	writer << field;
	return writer.toValue();
}

template <class T>
T fieldOf(KeyRef key, KeyRef prefix) {
	const StringRef rest = afterPrefix(key, prefix);
	BinaryReader reader(rest.begin(), rest.size(), PresetVersion(keyVersion));
	T field;
	reader >> field;
	return field;
}
} // namespace

Key encodeBlobWorkerListKey(UID worker) {
	return keyWith(blobWorkerListKeys.begin, worker);
}

UID decodeBlobWorkerListKey(KeyRef key) {
	return fieldOf<UID>(key, blobWorkerListKeys.begin);
}

Key encodeBlobWorkerAffinityKey(UID worker) {
	return keyWith(blobWorkerAffinityKeys.begin, worker);
}

UID decodeBlobWorkerAffinityKey(KeyRef key) {
	return fieldOf<UID>(key, blobWorkerAffinityKeys.begin);
}

Value encodeBlobWorkerAffinityValue(UID id) {
	return encodeObjectWithPlainVersion(id, systemValueShardIdVersion);
}

UID decodeBlobWorkerAffinityValue(ValueRef value) {
	ObjectReader reader(value.begin(), value.size(), IncludeVersion());
	UID id;
	reader.deserialize(id);
	return id;
}

Key encodeBlobRestoreCommandKey(KeyRangeRef range) {
	return keyWith(blobRestoreCommandKeys.begin, range);
}

KeyRange decodeBlobRestoreCommandKey(KeyRef key) {
	return fieldOf<KeyRange>(key, blobRestoreCommandKeys.begin);
}

Key encodeBlobRestoreArgKey(KeyRangeRef range) {
	return keyWith(blobRestoreArgKeys.begin, range);
}

KeyRange decodeBlobRestoreArgKey(KeyRef key) {
	return fieldOf<KeyRange>(key, blobRestoreArgKeys.begin);
}
