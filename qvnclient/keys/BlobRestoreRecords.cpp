// Codecs of the blob restore status and argument values.
#include "qvnclient/keys/BlobRestoreRecords.h"

#include "flow/serialize/BinaryReader.h"
#include "flow/serialize/BinaryWriter.h"
#include "qvnclient/keys/SystemValueVersions.h"

namespace {
template <class Record>
Value encodeRecord(const Record& record) {
	return BinaryWriter::toValue(record, IncludeVersion(systemValueBlobVersion));
}

// The result is copied into its own arena, so it outlives the reader and the value.
template <class Record>
Standalone<Record> decodeRecord(ValueRef value) {
	BinaryReader reader(value.begin(), value.size(), IncludeVersion());
	Record record;
	reader >> record;
	return Standalone<Record>(record);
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
