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

#include "flow/actor/Actor.h"
#include "flow/actor/Future.h"
#include "flow/util/Optional.h"
#include "flow/memory/KeyValueRef.h"
#include "flow/memory/Standalone.h"
#include "flow/memory/VectorRef.h"
#include "flow/util/Reference.h"
#include "flow/util/Void.h"
#include "qvnclient/backup/BlockReader.h"
#include "qvnclient/container/IBackupContainer.h"
#include "qvnclient/crypto/BlobCipher.h"
#include "qvnclient/crypto/EncryptHeader.h"
#include "qvnclient/crypto/GetEncryptCipherKeys.h"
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

// The options record of an encrypted block: which header form follows.
struct RangeFileBlockOptions {
	static constexpr FileIdentifier file_identifier = 3152016;
	bool configurableEncryption = false;

	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, configurableEncryption);
	}
};

// The stored options: the protocol version 0x0E7A00B072000000 as 8 little-endian bytes (without the
// object-form flag bit), then the record's object form.
Standalone<StringRef> rangeFileBlockOptionsBytes(bool configurableEncryption);

// The fields of an encrypted block after its version; views into the block.
struct EncryptedBlockHead {
	bool configurableEncryption = false;
	StringRef header;
	StringRef ciphertext;
	// The text key's domain named by the header.
	int64_t domainId = -1;
};

// Reads the options (big-endian length, object form with its protocol version), the header size
// (little-endian) and the header; the ciphertext is the rest of the block. A header shorter than
// its form needs fails with restore_corrupted_data.
EncryptedBlockHead readEncryptedBlockHead(BlockReader* reader);

// The block's version, after the checks: a plain block under encryption at rest is
// internal_error; a version other than 1001 and 1002 restore_unsupported_file_version.
int32_t readRangeFileBlockVersion(BlockReader* reader, bool encryptionAtRest);

// Reads `len` bytes at `offset` into a new buffer: restore_bad_read when fewer or more arrive. The
// read completes even when the caller is dropped.
Future<Standalone<StringRef>> readRangeFileBlock(Reference<IAsyncFile> file, int64_t offset, int len);

// The trace of a failed decode stage ("FileRestoreDecodeRangeFileBlockFailed" and, for missing
// keys or tenants, the trace naming the block's domain).
void reportRangeFileBlockFailure(const Error& e, const std::string& fileName, int64_t offset, int len,
                                 int64_t relativeOffset, int64_t blockDomainId);

// Decrypts the ciphertext of `head` into `arena`, with the keys its header names (usage Restore):
// encrypt_key_not_found / encrypt_keys_fetch_failed when they cannot be had, the cipher's errors
// when they do not match.
template <class DBVar>
Future<StringRef> decryptImpl(Reference<DBVar> clusterInfo, EncryptedBlockHead head, Arena* arena) {
	if (head.configurableEncryption) {
		const BlobCipherEncryptHeaderRef header = BlobCipherEncryptHeaderRef::deserialize(
		    head.header.begin(), head.header.size(), ENCRYPT_HEADER_PROTOCOL_VERSION);
		TextAndHeaderCipherKeys keys = co_await getEncryptCipherKeys(clusterInfo, header, BlobCipherMetrics::RESTORE);
		DecryptBlobCipherAes256Ctr cipher(keys.cipherTextKey, Optional<Reference<BlobCipherKey>>(keys.cipherHeaderKey),
		                                  header.getInitVector(), BlobCipherMetrics::RESTORE);
		co_return cipher.decrypt(head.ciphertext.begin(), head.ciphertext.size(), header, *arena);
	}
	const BlobCipherEncryptHeader header = BlobCipherEncryptHeader::fromBytes(head.header.begin(), head.header.size());
	TextAndHeaderCipherKeys keys = co_await getEncryptCipherKeys(clusterInfo, header, BlobCipherMetrics::RESTORE);
	DecryptBlobCipherAes256Ctr cipher(keys.cipherTextKey, Optional<Reference<BlobCipherKey>>(keys.cipherHeaderKey),
	                                  header.iv, BlobCipherMetrics::RESTORE);
	Reference<BlobCipherBuffer> plain = cipher.decrypt(head.ciphertext.begin(), head.ciphertext.size(), header, *arena);
	co_return plain->toStringRef();
}

// Decodes one whole plain block held in `block`; `reader` is left where a failure was met.
Standalone<VectorRef<KeyValueRef>> decodeRangeFileBlockData(Standalone<StringRef> block, BlockReader* reader,
                                                            bool encryptionAtRest = false);

// Reads the block of `len` bytes at `offset` and decodes it, plain or encrypted (keys through
// `clusterInfo`). Element 0 is the begin key; the pairs point into the block's arena. A short read
// is restore_bad_read, untraced; decode failures are traced.
template <class DBVar>
Future<Standalone<VectorRef<KeyValueRef>>> decodeRangeFileBlock(Reference<IAsyncFile> file, int64_t offset, int len,
                                                                bool encryptionAtRest, Reference<DBVar> clusterInfo) {
	Standalone<StringRef> block = co_await readRangeFileBlock(file, offset, len);
	Standalone<VectorRef<KeyValueRef>> results(VectorRef<KeyValueRef>(), block.arena());
	BlockReader reader(block, restore_corrupted_data);
	int64_t blockDomainId = -1;
	Optional<Error> err;
	try {
		if (readRangeFileBlockVersion(&reader, encryptionAtRest) == BACKUP_AGENT_SNAPSHOT_FILE_VERSION) {
			decodeKVPairs(&reader, &results, results.arena());
		} else {
			const EncryptedBlockHead head = readEncryptedBlockHead(&reader);
			blockDomainId = head.domainId;
			const StringRef plaintext = co_await decryptImpl(clusterInfo, head, &results.arena());
			BlockReader text(plaintext, restore_corrupted_data);
			decodeKVPairs(&text, &results, results.arena());
		}
	} catch (...) {
		err = currentError();
	}
	if (err.present()) {
		reportRangeFileBlockFailure(err.get(), file->getFilename(), offset, len, reader.position() - block.begin(),
		                            blockDomainId);
		throw err.get();
	}
	co_return results;
}

} // namespace fileBackup
