// The layout of the mutation logs the cluster records for backup and DR tags ("\xff\x02/blog/")
// and of the apply logs ("\xff\x02/alog/"): prefix, 16-byte destination UID value, one hash byte
// spreading the version blocks, big-endian version and big-endian part. Builds the key ranges of
// a version interval, the point keys of a version, and reads version and part back from a key.
// Users: the committed range reads, the DR log copy and erase, the apply path.
#pragma once

#include <cstdint>
#include <utility>

#include "flow/memory/Standalone.h"
#include "flow/memory/VectorRef.h"
#include "qvnclient/types/Key.h"
#include "qvnclient/types/KeyRange.h"
#include "qvnclient/types/Version.h"

// Low byte of hashlittle over the block number's four little-endian bytes, initial value 0.
uint8_t mutationLogHashByte(uint32_t block);
// The hash byte of the block that holds version v (v / LOG_RANGE_BLOCK_SIZE, low 32 bits).
uint8_t mutationLogHashOfVersion(Version v);

// The ranges holding [begin, end) of a destination, one per block of `blockSize` versions, the
// first and last clipped; inverted_range when begin > end inside one block.
Standalone<VectorRef<KeyRangeRef>> getLogRanges(Version begin, Version end, KeyRef destUidValue, int blockSize);
// The same under the apply-log prefix in blocks of APPLY_BLOCK_SIZE.
Standalone<VectorRef<KeyRangeRef>> getApplyRanges(Version begin, Version end, KeyRef backupUidValue);

// The key that sorts after every entry of versions below v in the block of v - 1 and before v's.
Key getLogKey(Version v, KeyRef destUidValue);
Key getApplyKey(Version v, KeyRef backupUidValue);

// Version (big-endian at byte 25) and part (big-endian at byte 33) of a log key. Keys come from the
// cluster: one too short fails with restore_corrupted_data.
Version logKeyVersion(KeyRef key);
std::pair<uint64_t, uint32_t> logKeyVersionAndPart(KeyRef key);
