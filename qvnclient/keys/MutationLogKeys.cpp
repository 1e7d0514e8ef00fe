// Codecs of log ranges, UID-prefixed keys, the maintenance zone and the three-number record, and
// the mutation classifiers that the log copy relies on.
#include "qvnclient/keys/MutationLogKeys.h"

#include "flow/actor/Assert.h"
#include "flow/serialize/BinaryReader.h"
#include "flow/serialize/BinaryWriter.h"
#include "flow/trace/Trace.h"
#include "qvnclient/keys/SystemKeys.h"
#include "qvnclient/keys/SystemKeyFields.h"
#include "qvnclient/keys/SystemValueVersions.h"

namespace {
constexpr int uidBytes = 16;

// SetValue, AddValue, And, Or, Xor, AppendIfFits, Max, Min, SetVersionstampedKey,
// SetVersionstampedValue, ByteMin, ByteMax, MinV2, AndV2, CompareAndClear.
constexpr uint32_t singleKeyMutationMask = 0x1FF3C5;

bool isSingleKeyMutation(uint8_t type) {
	return type < 32 && ((singleKeyMutationMask >> type) & 1);
}

void writeUid(BinaryWriter& writer, UID id) {
	writer << id.first() << id.second();
}
} // namespace

Key encodeUidPrefixedKey(KeyRef prefix, UID id) {
	BinaryWriter writer(Unversioned());
	writer.serializeBytes(prefix);
	writeUid(writer, id);
	return writer.toValue();
}

Key encodeLogRangeKey(KeyRef beginKey, UID logUid) {
	BinaryWriter writer(Unversioned());
	writer.serializeBytes(logRangesRange.begin);
	writeUid(writer, logUid);
	writer.serializeBytes(beginKey);
	return writer.toValue();
}

KeyRef decodeLogRangeKey(KeyRef key, UID* logUid) {
	const int prefixBytes = logRangesRange.begin.size();
	if (key.size() < prefixBytes + uidBytes) {
		TraceEvent(SevError, "InvalidDecodeKey").detail("Key", printable(key));
		ASSERT(false);
	}
	if (logUid) {
		BinaryReader reader(key.begin() + prefixBytes, uidBytes, Unversioned());
		reader >> *logUid;
	}
	return key.substr(prefixBytes + uidBytes);
}

Value encodeLogRangeValue(KeyRef endKey, KeyRef destinationPrefix) {
	BinaryWriter writer(IncludeVersion(systemValueBaseVersion));
	writer << endKey << destinationPrefix;
	return writer.toValue();
}

Key decodeLogRangeValue(ValueRef value, Key* destinationPrefix) {
	auto [endKey, prefix] = readVersionedValue<Key, Key>(value);
	if (destinationPrefix) *destinationPrefix = prefix;
	return endKey;
}

bool mutationTargetsKey(const MutationRef& m, KeyRef key) {
	return isSingleKeyMutation(m.type) && m.param1 == key;
}

bool mutationTargetsLogKeys(const MutationRef& m) {
	return isSingleKeyMutation(m.type) && (backupLogKeys.contains(m.param1) || applyLogKeys.contains(m.param1));
}

bool isAccumulativeChecksumWrite(const MutationRef& m) {
	return m.type == MutationRef::SetValue && m.param1 == accumulativeChecksumKey;
}

Value encodeHealthyZoneValue(StringRef zoneId, Version endVersion) {
	BinaryWriter writer(IncludeVersion(systemValueBaseVersion));
	writer << zoneId << endVersion;
	return writer.toValue();
}

std::pair<Key, Version> decodeHealthyZoneValue(ValueRef value) {
	auto [zoneId, endVersion] = readVersionedValue<Key, Version>(value);
	return {zoneId, endVersion};
}

Key encodeKeyWithThreeNumbers(StringRef bytes, uint64_t a, uint64_t b, uint64_t c) {
	// No version is stored, but the text's length prefix needs one to write with.
	BinaryWriter writer(PresetVersion(currentProtocolVersion()));
	writer << bytes << a << b << c;
	return writer.toValue();
}

std::tuple<Key, uint64_t, uint64_t, uint64_t> decodeKeyWithThreeNumbers(KeyRef bytes) {
	BinaryReader reader(bytes.begin(), bytes.size(), PresetVersion(currentProtocolVersion()));
	Key text;
	uint64_t a, b, c;
	reader >> text >> a >> b >> c;
	return {text, a, b, c};
}
