// Keys of the records that describe work on storage: storage audits and their range- and
// server-based progress (type byte and big-endian first words of the ids), checkpoints and data
// moves (keyed by UID).
#pragma once

#include <cstdint>

#include "flow/util/UID.h"
#include "qvnclient/types/Key.h"
#include "qvnclient/types/KeyRange.h"

// "\xff/audits/" T "/" A, where A is the audit id's first word, big-endian.
Key encodeAuditKey(uint8_t auditType, UID auditId);
KeyRange auditKeyRangeFor(uint8_t auditType);

Key encodeAuditRangesPrefix(uint8_t auditType, UID auditId);
KeyRange auditRangesRangeFor(uint8_t auditType, UID auditId);
KeyRange auditRangesRangeFor(uint8_t auditType);

Key encodeAuditServersPrefix(uint8_t auditType, UID auditId, UID serverId);
KeyRange auditServersRangeFor(uint8_t auditType, UID auditId);
KeyRange auditServersRangeFor(uint8_t auditType);

Key encodeCheckpointKey(UID checkpointId);
UID decodeCheckpointKey(KeyRef key);
Key encodeDataMoveKey(UID dataMoveId);
UID decodeDataMoveKey(KeyRef key);
