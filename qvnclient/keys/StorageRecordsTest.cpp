// Audit, checkpoint and data-move values: round trips, the defaults of members a writer left out,
// single-key ranges, duplicate UIDs in stored sets, and a value of the wrong record type.
#include "qvnclient/keys/StorageRecords.h"

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "flow/serialize/BinaryReader.h"
#include "flow/actor/ErrorCodeOf.h"
#include "flow/serialize/ObjectSerializer.h"
#include "flow/trace/TraceEventCapture.h"
#include "flow/actor/UnitTest.h"

namespace {
// A record table with no members under a record's identifier.
template <FileIdentifier id>
struct Memberless {
	static constexpr FileIdentifier file_identifier = id;
	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar);
	}
};

template <class T>
Value objectValue(const T& record) {
	return ObjectWriter::toValue(record, IncludeVersion(currentProtocolVersion()));
}

// A data move as a writer with lists instead of sets would store it.
struct ListedDataMove {
	static constexpr FileIdentifier file_identifier = 13804362;
	UID id;
	int64_t scalar64 = 0;
	std::vector<KeyRange> ranges;
	int32_t scalar32 = 0;
	std::vector<UID> a, b, c;
	int16_t scalar16 = 0;
	int8_t scalar8 = 0;
	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, id, scalar64, ranges, scalar32, a, b, c, scalar16, scalar8);
	}
};

KeyRange singleKey(const char* key) {
	Arena arena;
	return KeyRange(singleKeyRange(StringRef(std::string_view(key)), arena), arena);
}
} // namespace

TEST_CASE("/qvnclient/StorageRecords/dataMove") {
	ASSERT(decodeDataMoveValue(encodeDataMoveValue(DataMoveRecord())) == DataMoveRecord());
	ASSERT(decodeDataMoveValue(objectValue(Memberless<13804362>())) == DataMoveRecord());

	DataMoveRecord move;
	move.id = UID(7, 8);
	move.scalar64 = -5;
	move.ranges = {KeyRange(KeyRangeRef("a"_sr, "c"_sr)), singleKey("k")};
	move.scalar32 = 32;
	move.uidSetA = {UID(2, 1), UID(1, 5)};
	move.uidSetC = {UID(9, 9)};
	move.scalar16 = 16;
	move.scalar8 = -8;
	const Value stored = encodeDataMoveValue(move);
	BinaryReader header(stored.begin(), 8, Unversioned());
	uint64_t version;
	header >> version;
	ASSERT(version == currentProtocolVersion().version());
	const DataMoveRecord decoded = decodeDataMoveValue(stored);
	ASSERT(decoded == move && decoded.ranges[1].singleKeyRange());

	ListedDataMove listed;
	listed.a = {UID(1, 5), UID(1, 5), UID(2, 1)};
	ASSERT(decodeDataMoveValue(objectValue(listed)).uidSetA == (std::set<UID>{UID(1, 5), UID(2, 1)}));
	co_return Void();
}

TEST_CASE("/qvnclient/StorageRecords/auditAndCheckpoint") {
	const AuditStorageState unset = decodeAuditStorageStateValue(objectValue(Memberless<13804340>()));
	ASSERT(unset == AuditStorageState() && unset.engineType.storeType() == KeyValueStoreType::END);

	AuditStorageState audit;
	audit.id = UID(1, 2);
	audit.range = singleKey("x");
	audit.type = 3;
	audit.phase = 2;
	audit.error = "mismatch";
	audit.engineType = KeyValueStoreType::SSD_BTREE_V2;
	ASSERT(decodeAuditStorageStateValue(encodeAuditStorageStateValue(audit)) == audit);

	CheckpointMetaData checkpoint;
	checkpoint.version = 100;
	checkpoint.ranges = {KeyRange(KeyRangeRef("a"_sr, "b"_sr)), singleKey("c")};
	checkpoint.src = {UID(3, 4)};
	checkpoint.serializedCheckpoint = "opaque"_sr;
	checkpoint.dir = "/ckpt";
	ASSERT(decodeCheckpointValue(encodeCheckpointValue(checkpoint)) == checkpoint);
	checkpoint.actionId = UID(5, 6);
	checkpoint.bytesSampleFile = std::string("sample");
	ASSERT(decodeCheckpointValue(encodeCheckpointValue(checkpoint)) == checkpoint);
	ASSERT(decodeCheckpointValue(objectValue(Memberless<13804342>())) == CheckpointMetaData());

	// A value of another record type is refused.
	TraceEventCapture capture;
	ASSERT(errorCodeOf([&] { decodeCheckpointValue(encodeAuditStorageStateValue(audit)); }) ==
	       error_code_internal_error);
	ASSERT(capture.eventsOfType("MismatchedFileIdentifier").size() == 1);
	co_return Void();
}

// Cut and flipped values end in a decoding error or in the record's own checks (an identifier
// mismatch, a range out of order or a bad single-key range), never outside the value.
TEST_CASE("/qvnclient/StorageRecords/damage") {
	DataMoveRecord move;
	move.ranges = {KeyRange(KeyRangeRef("a"_sr, "c"_sr)), singleKey("k")};
	move.uidSetB = {UID(1, 2)};
	CheckpointMetaData checkpoint;
	checkpoint.ranges = {singleKey("c")};
	checkpoint.actionId = UID(5, 6);
	checkpoint.dir = "/d";
	const struct {
		Value value;
		void (*decode)(StringRef);
	} rows[] = {
	    {encodeDataMoveValue(move), [](StringRef v) { decodeDataMoveValue(v); }},
	    {encodeCheckpointValue(checkpoint), [](StringRef v) { decodeCheckpointValue(v); }},
	};
	auto expected = [](int code) {
		return code == 0 || code == error_code_serialization_failed ||
		       code == error_code_incompatible_protocol_version || code == error_code_inverted_range ||
		       code == error_code_internal_error;
	};
	for (const auto& row : rows) {
		std::string bytes = row.value.toString();
		for (size_t n = 0; n < bytes.size(); ++n)
			ASSERT(expected(errorCodeOf([&] { row.decode(StringRef(bytes).substr(0, int(n))); })));
		for (size_t i = 0; i < bytes.size(); ++i) {
			for (uint8_t flip : {0x01, 0x80, 0xff}) {
				bytes[i] ^= char(flip);
				ASSERT(expected(errorCodeOf([&] { row.decode(StringRef(bytes)); })));
				bytes[i] ^= char(flip);
			}
		}
	}
	co_return Void();
}
