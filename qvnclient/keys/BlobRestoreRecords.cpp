// Codecs of the blob restore status and argument values.
#include "qvnclient/keys/BlobRestoreRecords.h"

#include "flow/serialize/BinaryReader.h"
#include "flow/serialize/BinaryWriter.h"
#include "qvnclient/keys/SystemKeyFields.h"
#include "qvnclient/keys/SystemValueVersions.h"

namespace {
template <class Record>
Value encodeRecord(const Record& record) {
	return BinaryWriter::toValue(record, IncludeVersion(systemValueBlobVersion));
}

// The result keeps the arena it was read into, so it outlives the reader and the value.
template <class Record>
Standalone<Record> decodeRecord(ValueRef value) {
	return readVersionedValue<Standalone<Record>>(value);
}
} // namespace

Value encodeBlobRestoreCommandValue(const BlobRestoreCommandRecord& record) {
	return encodeRecord(record);
}

Standalone<BlobRestoreCommandRecord> decodeBlobRestoreCommandValue(ValueRef value) {
	return decodeRecord<BlobRestoreCommandRecord>(value);
}

Value encodeBlobRestoreArgsValue(const BlobRestoreArgsRecord& record) {
	return encodeRecord(record);
}

Standalone<BlobRestoreArgsRecord> decodeBlobRestoreArgsValue(ValueRef value) {
	return decodeRecord<BlobRestoreArgsRecord>(value);
}
