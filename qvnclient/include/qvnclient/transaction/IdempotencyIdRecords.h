// The records in which commit proxies keep the idempotency ids of committed transactions, one per
// commit version and high byte of the batch index: their keys, a writer that builds them in the
// proxies' layout, the lookup that finds an id's commit version and batch index in one record,
// and the expired-version record that says up to where records may already be gone. The commit
// path reads them to settle commit_unknown_result.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include "flow/memory/Arena.h"
#include "flow/memory/KeyValueRef.h"
#include "flow/serialize/BinaryWriter.h"
#include "flow/util/Optional.h"
#include "qvnclient/interfaces/IdempotencyId.h"
#include "qvnclient/types/KeyRange.h"
#include "qvnclient/types/Version.h"

// Where a recorded id was committed.
struct CommitResult {
	Version commitVersion = invalidVersion;
	uint16_t batchIndex = 0;
};

// The single-key range of a record key: "\xff\x02/idmp/", the version big-endian, the high byte;
// built in one allocation.
KeyRangeRef idempotencyIdKey(Arena& arena, Version commitVersion, uint8_t batchIndexHighOrderByte);
// The commit version and high byte of a record key.
std::pair<Version, uint8_t> decodeIdempotencyKey(KeyRef key);

// Builds the records of one commit version: add the ids sharing one high byte of the batch index,
// build, go on with the next high byte.
class IdmpBatchWriter {
public:
	IdmpBatchWriter();

	void setCommitVersion(Version version) { commitVersion = version; }
	// The id must be valid and its batch index share the high byte of the record's other ids.
	void add(IdempotencyIdRef id, uint16_t batchIndex);
	// The record built so far, and a new empty one; nothing when no id was added. The commit
	// version must be set.
	Optional<Standalone<KeyValueRef>> buildAndClear();

private:
	Optional<Version> commitVersion;
	Optional<uint8_t> batchIndexHighOrderByte;
	std::unique_ptr<BinaryWriter> value;
};

// Finds `id` in one record. The value comes from the cluster: its entries are checked against its
// length (serialization_failed past the end) and its version header like any stored value.
Optional<CommitResult> kvContainsIdempotencyId(const KeyValueRef& record, const IdempotencyIdRef& id);

// Records whose commit version is at or below `expiredVersion` may have been removed.
struct IdempotencyIdsExpiredVersion {
	static constexpr FileIdentifier file_identifier = 3746945;

	Version expiredVersion = 0;
	int64_t expiredTime = 0;

	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, expiredVersion, expiredTime);
	}
};
