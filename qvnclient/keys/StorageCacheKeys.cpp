// Codecs of the storage-cache keys and of the cached-range values.
#include "qvnclient/keys/StorageCacheKeys.h"

#include "flow/serialize/BinaryReader.h"
#include "flow/serialize/BinaryWriter.h"
#include "qvnclient/keys/MutationLogKeys.h"
#include "qvnclient/keys/SystemKeyFields.h"
#include "qvnclient/keys/SystemKeys.h"
#include "qvnclient/keys/SystemValueVersions.h"

namespace {
uint16_t indexAfter(KeyRef prefix, KeyRef key) {
	return readUnversionedKeyFields<uint16_t>(key, prefix);
}
} // namespace

Key encodeStorageCacheKey(KeyRef key) {
	Arena arena;
	const KeyRef prefixed = key.withPrefix(storageCachePrefix, arena);
	return Key(prefixed, arena);
}

Value encodeStorageCacheValue(const std::vector<uint16_t>& serverIndices) {
	return BinaryWriter::toValue(serverIndices, IncludeVersion(systemValueTagVersion));
}

void decodeStorageCacheValue(ValueRef value, std::vector<uint16_t>& serverIndices) {
	serverIndices.clear();
	if (!value.empty()) serverIndices = readVersionedValue<std::vector<uint16_t>>(value);
}

Key encodeCacheServerKey(UID server) {
	return encodeUidPrefixedKey(cacheServerPrefix, server);
}

Key encodeCacheKeysKey(uint16_t index, KeyRef key) {
	BinaryWriter writer(Unversioned());
	writer.serializeBytes(cacheKeysPrefix);
	writer << index;
	writer.serializeBytes("/"_sr);
	writer.serializeBytes(key);
	return writer.toValue();
}

Key encodeCacheKeysPrefixFor(uint16_t index) {
	return encodeCacheKeysKey(index, KeyRef());
}

uint16_t decodeCacheKeysIndex(KeyRef key) {
	return indexAfter(cacheKeysPrefix, key);
}

KeyRef decodeCacheKeysKey(KeyRef key) {
	const int begin = cacheKeysPrefix.size() + 2 + 1;
	if (key.size() < begin) failSerialization();
	return key.substr(begin);
}

Key encodeCacheChangeKey(uint16_t index) {
	BinaryWriter writer(Unversioned());
	writer.serializeBytes(cacheChangePrefix);
	writer << index;
	return writer.toValue();
}

uint16_t decodeCacheChangeKeyIndex(KeyRef key) {
	return indexAfter(cacheChangePrefix, key);
}
