// Codecs of the audit, checkpoint and data-move record values.
#include "qvnclient/keys/StorageRecords.h"

#include "flow/serialize/ObjectSerializer.h"
#include "qvnclient/keys/ObjectValueWithPlainVersion.h"

namespace {
// The version leads without the object-form flag; readers take the object form all the same.
template <class Record>
Value encodeRecord(const Record& record) {
	return encodeObjectWithPlainVersion(record, currentProtocolVersion());
}

template <class Record>
Record decodeRecord(ValueRef value) {
	return ObjectReader::fromStringRef<Record>(value, IncludeVersion());
}
} // namespace

Value encodeAuditStorageStateValue(const AuditStorageState& state) {
	return encodeRecord(state);
}

AuditStorageState decodeAuditStorageStateValue(ValueRef value) {
	return decodeRecord<AuditStorageState>(value);
}

Value encodeCheckpointValue(const CheckpointMetaData& checkpoint) {
	return encodeRecord(checkpoint);
}

CheckpointMetaData decodeCheckpointValue(ValueRef value) {
	return decodeRecord<CheckpointMetaData>(value);
}

Value encodeDataMoveValue(const DataMoveRecord& dataMove) {
	return encodeRecord(dataMove);
}

DataMoveRecord decodeDataMoveValue(ValueRef value) {
	return decodeRecord<DataMoveRecord>(value);
}
