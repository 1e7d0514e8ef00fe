// Builds the audit, checkpoint and data-move keys. Audit ids and server ids enter the keys as
// big-endian first words so that the keys of one type sort by id.
#include "qvnclient/keys/AuditKeys.h"

#include <initializer_list>

#include "flow/actor/Assert.h"
#include "flow/serialize/BinaryReader.h"
#include "flow/serialize/BinaryWriter.h"
#include "qvnclient/keys/MutationLogKeys.h"
#include "qvnclient/keys/SystemKeys.h"

namespace {
void writeBigEndian(BinaryWriter& writer, uint64_t word) {
	uint8_t* out = writer.writeBytes(8);
	for (int i = 7; i >= 0; --i, word >>= 8)
		out[i] = uint8_t(word);
}

// prefix T "/" and then each id's big-endian first word, the words separated by "/".
Key auditKey(KeyRef prefix, uint8_t auditType, std::initializer_list<UID> ids, bool trailingSlash) {
	BinaryWriter writer(Unversioned());
	writer.serializeBytes(prefix);
	writer << auditType;
	writer.serializeBytes("/"_sr);
	size_t written = 0;
	for (const UID& id : ids) {
		writeBigEndian(writer, id.first());
		if (++written < ids.size() || trailingSlash) writer.serializeBytes("/"_sr);
	}
	return writer.toValue();
}

UID uidAfter(KeyRef prefix, KeyRef key) {
	UNSTOPPABLE_ASSERT(prefix.size() <= key.size());
	BinaryReader reader(key.begin() + prefix.size(), key.size() - prefix.size(), Unversioned());
	UID id;
	reader >> id;
	return id;
}
} // namespace

Key encodeAuditKey(uint8_t auditType, UID auditId) {
	return auditKey(auditPrefix, auditType, {auditId}, false);
}

KeyRange auditKeyRangeFor(uint8_t auditType) {
	return prefixRange(auditKey(auditPrefix, auditType, {}, false));
}

Key encodeAuditRangesPrefix(uint8_t auditType, UID auditId) {
	return auditKey(auditRangesPrefix, auditType, {auditId}, true);
}

KeyRange auditRangesRangeFor(uint8_t auditType, UID auditId) {
	return prefixRange(encodeAuditRangesPrefix(auditType, auditId));
}

KeyRange auditRangesRangeFor(uint8_t auditType) {
	return prefixRange(auditKey(auditRangesPrefix, auditType, {}, false));
}

Key encodeAuditServersPrefix(uint8_t auditType, UID auditId, UID serverId) {
	return auditKey(auditServersPrefix, auditType, {auditId, serverId}, true);
}

KeyRange auditServersRangeFor(uint8_t auditType, UID auditId) {
	return prefixRange(auditKey(auditServersPrefix, auditType, {auditId}, true));
}

KeyRange auditServersRangeFor(uint8_t auditType) {
	return prefixRange(auditKey(auditServersPrefix, auditType, {}, false));
}

Key encodeCheckpointKey(UID checkpointId) {
	return encodeUidPrefixedKey(checkpointPrefix, checkpointId);
}

UID decodeCheckpointKey(KeyRef key) {
	return uidAfter(checkpointPrefix, key);
}

Key encodeDataMoveKey(UID dataMoveId) {
	return encodeUidPrefixedKey(dataMoveKeys.begin, dataMoveId);
}

UID decodeDataMoveKey(KeyRef key) {
	return uidAfter(dataMoveKeys.begin, key);
}
