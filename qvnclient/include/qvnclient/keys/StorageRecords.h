// Values of the records that describe work on storage (audits, checkpoints, data moves): the
// process's current version (without the object-form flag), then the record's object form under
// its file identifier. Their keys are in AuditKeys.h.
#pragma once

#include "qvnclient/keys/AuditStorageState.h"
#include "qvnclient/keys/CheckpointMetaData.h"
#include "qvnclient/keys/DataMoveRecord.h"
#include "qvnclient/types/Key.h"

Value encodeAuditStorageStateValue(const AuditStorageState& state);
AuditStorageState decodeAuditStorageStateValue(ValueRef value);
Value encodeCheckpointValue(const CheckpointMetaData& checkpoint);
CheckpointMetaData decodeCheckpointValue(ValueRef value);
Value encodeDataMoveValue(const DataMoveRecord& dataMove);
DataMoveRecord decodeDataMoveValue(ValueRef value);
