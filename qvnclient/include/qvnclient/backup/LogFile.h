// Mutation-log files: blocks of the size recorded with the file, each starting with the version
// 2001 (little-endian) and holding big-endian length-prefixed pairs of 13-byte log keys (hash
// byte, big-endian version, big-endian part) and parts of log values, padded with 0xFF. The
// values of one version's parts, joined in part order, are one serialized mutation list. Reading
// side: block decoding, log keys and values, and the filter that drops versions whose mutations
// lie wholly outside the ranges being restored.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "flow/actor/Future.h"
#include "flow/memory/KeyValueRef.h"
#include "flow/memory/Standalone.h"
#include "flow/memory/VectorRef.h"
#include "flow/util/Reference.h"
#include "qvnclient/types/KeyRangeMap.h"
#include "qvnclient/types/Mutation.h"
#include "qvnclient/types/Version.h"
#include "qvnrpc/file/IAsyncFile.h"

constexpr int32_t BACKUP_AGENT_MLOG_VERSION = 2001;

// The pairs of one block, pointing into (and sharing the arena of) `block`.
Standalone<VectorRef<KeyValueRef>> decodeLogFileBlockData(Standalone<StringRef> block);

// (version, part) of a 13-byte log key; internal_error for another length or a wrong hash byte.
std::pair<Version, int32_t> decodeLogKey(StringRef key);

// The mutations of a joined log value, their parameters pointing into `value`. A length field
// that disagrees with the value's size is traced ("FileRestoreLogValueError") and decoding goes
// on to the value's end.
std::vector<MutationRef> decodeLogValue(StringRef value);

// The pairs to keep: every version that is incomplete in `data` (parts missing or out of order)
// or that has a mutation touching a range that holds 1 in `ranges` (encrypted mutations always
// touch). Pairs of one version stay in input order.
std::vector<KeyValueRef> filterLogKVsByRanges(VectorRef<KeyValueRef> data, const KeyRangeMap<int>& ranges);

namespace fileBackup {

// Reads the block of `len` bytes at `offset` and decodes it: restore_bad_read (untraced) when the
// read is short; decode failures are traced as "FileRestoreCorruptLogFileBlock".
Future<Standalone<VectorRef<KeyValueRef>>> decodeMutationLogFileBlock(Reference<IAsyncFile> file, int64_t offset,
                                                                      int len);

} // namespace fileBackup
