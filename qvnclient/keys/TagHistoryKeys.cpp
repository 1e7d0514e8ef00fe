// Codecs of the tag history, tag conflict, datacenter and quarantine families. Keys holding an
// optional datacenter id are written at the current protocol version, which is not stored.
#include "qvnclient/keys/TagHistoryKeys.h"

#include "flow/actor/Assert.h"
#include "flow/serialize/BinaryReader.h"
#include "flow/serialize/BinaryWriter.h"
#include "flow/util/BigEndian.h"
#include "flow/util/KeyHelpers.h"
#include "qvnclient/keys/MutationLogKeys.h"
#include "qvnclient/keys/SystemKeyFields.h"
#include "qvnclient/keys/SystemKeys.h"
#include "qvnclient/keys/SystemValueVersions.h"

namespace {
constexpr int versionstampBytes = 10;

Key bigEndianVersionKey(UID server, Version version) {
	BinaryWriter writer(Unversioned());
	writer.serializeBytes(encodeUidPrefixedKey(serverTagHistoryPrefix, server));
	writeBigEndianVersion(writer, version);
	return writer.toValue();
}

Key dcIdKey(KeyRef prefix, const Optional<Value>& dcId) {
	BinaryWriter writer(PresetVersion(currentProtocolVersion()));
	writer.serializeBytes(prefix);
	writer << dcId;
	return writer.toValue();
}

Optional<Value> dcIdOfKey(KeyRef prefix, KeyRef key) {
	UNSTOPPABLE_ASSERT(prefix.size() <= key.size());
	BinaryReader reader(key.begin() + prefix.size(), key.size() - prefix.size(),
	                    PresetVersion(currentProtocolVersion()));
	Optional<Value> dcId;
	reader >> dcId;
	return dcId;
}
} // namespace

Key encodeServerTagHistoryKey(UID server) {
	return withVersionstampPlaceholder(encodeUidPrefixedKey(serverTagHistoryPrefix, server));
}

Version decodeServerTagHistoryKey(KeyRef key) {
	if (key.size() < versionstampBytes) failSerialization();
	return Version(readBigEndian<uint64_t>(key.end() - versionstampBytes));
}

KeyRange serverTagHistoryRangeFor(UID server) {
	return prefixRange(encodeUidPrefixedKey(serverTagHistoryPrefix, server));
}

KeyRange serverTagHistoryRangeBefore(UID server, Version version) {
	const Key begin = encodeUidPrefixedKey(serverTagHistoryPrefix, server);
	const Key end = bigEndianVersionKey(server, version);
	return KeyRange(KeyRangeRef(begin, end));
}

Key encodeServerTagConflictKey(Tag tag) {
	BinaryWriter writer(PresetVersion(currentProtocolVersion()));
	writer.serializeBytes(serverTagConflictPrefix);
	writer << tag;
	return writer.toValue();
}

Key encodeTagLocalityListKey(const Optional<Value>& dcId) {
	return dcIdKey(tagLocalityListPrefix, dcId);
}

Optional<Value> decodeTagLocalityListKey(KeyRef key) {
	return dcIdOfKey(tagLocalityListPrefix, key);
}

Value encodeTagLocalityListValue(int8_t locality) {
	return versionedValue(systemValueBaseVersion, locality);
}

int8_t decodeTagLocalityListValue(ValueRef value) {
	return readVersionedValue<int8_t>(value);
}

Key encodeDatacenterReplicasKey(const Optional<Value>& dcId) {
	return dcIdKey(datacenterReplicasPrefix, dcId);
}

Optional<Value> decodeDatacenterReplicasKey(KeyRef key) {
	return dcIdOfKey(datacenterReplicasPrefix, key);
}

Value encodeDatacenterReplicasValue(int replicas) {
	return versionedValue(systemValueBaseVersion, int32_t(replicas));
}

int decodeDatacenterReplicasValue(ValueRef value) {
	return readVersionedValue<int32_t>(value);
}

Key encodeTLogDatacentersKey(const Optional<Value>& dcId) {
	return dcIdKey(tLogDatacentersPrefix, dcId);
}

Optional<Value> decodeTLogDatacentersKey(KeyRef key) {
	return dcIdOfKey(tLogDatacentersPrefix, key);
}

Key encodeTssQuarantineKey(UID server) {
	return encodeUidPrefixedKey(tssQuarantineKeys.begin, server);
}

UID decodeTssQuarantineKey(KeyRef key) {
	UNSTOPPABLE_ASSERT(tssQuarantineKeys.begin.size() <= key.size());
	BinaryReader reader(key.begin() + tssQuarantineKeys.begin.size(), key.size() - tssQuarantineKeys.begin.size(),
	                    Unversioned());
	UID server;
	reader >> server;
	return server;
}
