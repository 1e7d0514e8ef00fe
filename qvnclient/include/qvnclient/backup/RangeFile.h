// Range files: the snapshot's key-value pairs of one key range, in blocks of the size named in the
// file's name. A block starts with its version (1001 plain, little-endian), then big-endian
// length-prefixed strings: the begin key, pairs, and in the file's last block a lone end key;
// every block but the last is padded with 0xFF. A block after the first repeats the previous
// block's last pair after its begin key, so every pair written is data of exactly one block.
// The writer interface is shared with the encrypted writer; the decoder reads plain blocks and the
// decrypted text of encrypted ones through one walk.
#pragma once

#include <cstdint>
#include <memory>

#include "flow/actor/Future.h"
#include "flow/memory/KeyValueRef.h"
#include "flow/memory/Standalone.h"
#include "flow/memory/VectorRef.h"
#include "flow/util/Reference.h"
#include "flow/util/Void.h"
#include "qvnclient/backup/BlockReader.h"
#include "qvnclient/container/IBackupContainer.h"
#include "qvnrpc/file/IAsyncFile.h"

constexpr int32_t BACKUP_AGENT_SNAPSHOT_FILE_VERSION = 1001;
constexpr int32_t BACKUP_AGENT_ENCRYPTED_SNAPSHOT_FILE_VERSION = 1002;

// `size` bytes of 0xFF from one process-wide buffer that only grows; the result shares the
// buffer's memory and stays valid after the buffer is replaced.
Standalone<StringRef> makePadding(int size);

namespace fileBackup {

// Calls, one at a time, each awaited: writeKey(begin), writeKV per pair in key order,
// writeKey(end), finish.
class IRangeFileWriter {
public:
	// Simulation only: pads the current block and, unless `stop`, opens the next one.
	virtual Future<Void> padCurrentBlock(bool stop) = 0;
	virtual Future<Void> writeKV(Key key, Value value) = 0;
	virtual Future<Void> writeKey(Key key) = 0;
	virtual Future<Void> finish() = 0;
	virtual ~IRangeFileWriter() = default;
};

// Appends straight to the file, buffering nothing; the last block is not padded.
class RangeFileWriter final : public IRangeFileWriter {
public:
	RangeFileWriter(Reference<IBackupFile> file, int blockSize);

	Future<Void> padCurrentBlock(bool stop) override;
	// backup_bad_block_size when the pair does not fit even into a fresh block.
	Future<Void> writeKV(Key key, Value value) override;
	Future<Void> writeKey(Key key) override;
	Future<Void> finish() override;

private:
	static Future<Void> newBlock(RangeFileWriter* self, int bytesNeeded, bool stop);
	static Future<Void> writeKVImpl(RangeFileWriter* self, Key key, Value value);
	static Future<Void> writeKeyImpl(RangeFileWriter* self, Key key);

	Reference<IBackupFile> file;
	int32_t blockSize;
	int64_t blockEnd = 0;
	int32_t fileVersion = BACKUP_AGENT_SNAPSHOT_FILE_VERSION;
	Key lastKey;
	Value lastValue;
};

// The walk over a block's text after its version (or over a decrypted block text): element 0 is
// (begin key, ""), then the pairs, and a trailing lone key as (end key, ""). Appends to `results`
// in `arena`; the pairs point into the text.
void decodeKVPairs(BlockReader* reader, VectorRef<KeyValueRef>* results, Arena& arena);

// Decodes one whole block held in `block`; `reader` is left where a failure was met. Plain
// blocks only: an encrypted block needs the cluster's keys (restore_unsupported_file_version for
// any version other than 1001 here, internal_error for a plain block when `encryptionAtRest`).
Standalone<VectorRef<KeyValueRef>> decodeRangeFileBlockData(Standalone<StringRef> block, BlockReader* reader,
                                                            bool encryptionAtRest = false);

// Reads the block of `len` bytes at `offset` and decodes it: restore_bad_read (untraced) when the
// read is short; any decode failure is traced as "FileRestoreDecodeRangeFileBlockFailed".
Future<Standalone<VectorRef<KeyValueRef>>> decodeRangeFileBlock(Reference<IAsyncFile> file, int64_t offset, int len,
                                                                bool encryptionAtRest = false);

} // namespace fileBackup
