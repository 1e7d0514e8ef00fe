// Builds the audit, checkpoint and data-move keys. Audit ids and server ids enter the keys as
// big-endian first words so that the keys of one type sort by id.
#include "qvnclient/keys/AuditKeys.h"

#include <initializer_list>

#include "flow/serialize/BinaryWriter.h"
#include "flow/util/BigEndian.h"
#include "qvnclient/keys/MutationLogKeys.h"
#include "qvnclient/keys/SystemKeyFields.h"
#include "qvnclient/keys/SystemKeys.h"

namespace {
// prefix T "/" and then each id's big-endian first word, the words separated by "/".
Key auditKey(KeyRef prefix, uint8_t auditType, std::initializer_list<UID> ids, bool trailingSlash) {
	BinaryWriter writer(Unversioned());
	writer.serializeBytes(prefix);
	writer << auditType;
	writer.serializeBytes("/"_sr);
	size_t written = 0;
	for (const UID& id : ids) {
		writeBigEndian(writer.writeBytes(8), id.first());
		if (++written < ids.size() || trailingSlash) writer.serializeBytes("/"_sr);
	}
	return writer.toValue();
}

UID uidAfter(KeyRef prefix, KeyRef key) {
	return readUnversionedKeyFields<UID>(key, prefix);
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
