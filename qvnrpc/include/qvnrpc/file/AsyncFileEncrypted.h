// AsyncFileEncrypted: wraps a file and keeps its contents encrypted under the process stream-cipher
// key, block by block (ENCRYPTION_BLOCK_SIZE bytes), each block under its own IV derived from the
// file's base-name stem and the block number; no header, padding or tag is stored, so the stored
// size is the plain size. This gives confidentiality only, not integrity: a changed or swapped
// block decrypts to garbage without any error, and files whose names share a stem share IVs. The
// format is kept as it is so that existing files stay readable.
// APPEND_ONLY files are written once from offset 0 upwards; READ_ONLY files are read at random.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "flow/memory/Standalone.h"
#include "flow/tls/StreamCipher.h"
#include "qvnrpc/file/FileWorkerPool.h"
#include "qvnrpc/file/IAsyncFile.h"
#include "qvnrpc/rpc/RandomEvictionCache.h"

class AsyncFileEncrypted final : public IAsyncFile, public ThreadUnsafeReferenceCounted<AsyncFileEncrypted> {
public:
	enum class Mode { APPEND_ONLY = 0, READ_ONLY = 1 };

	// encrypt_key_not_found when no key has been loaded into the process key.
	AsyncFileEncrypted(Reference<IAsyncFile> wrappedFile, Mode mode);

	// The IV of block 0 for a file of this name: XXH3-128 of the base name up to its first '.',
	// the high 64 bits then the low 32 bits of the low half, little-endian; bytes 12-15 are zero.
	static CipherIV baseIVFor(const std::string& filename);
	// baseIV with bytes 12-15 set to the block number, little-endian.
	static CipherIV blockIV(CipherIV baseIV, uint32_t block);

	const Reference<IAsyncFile>& getWrappedFile() const { return wrappedFile; }

	void addReference() override { ThreadUnsafeReferenceCounted<AsyncFileEncrypted>::addReference(); }
	void releaseReference() override { ThreadUnsafeReferenceCounted<AsyncFileEncrypted>::releaseReference(); }

	// READ_ONLY.
	Future<int> read(void* data, int length, int64_t offset) override;
	// APPEND_ONLY, at the current end only. The current block reaches the wrapped file when it
	// fills or at sync.
	Future<Void> write(const void* data, int length, int64_t offset) override;
	Future<Void> zeroRange(int64_t offset, int64_t length) override;
	Future<Void> truncate(int64_t size) override;
	Future<Void> sync() override;
	Future<Void> flush() override;
	Future<int64_t> size() const override;
	std::string getFilename() const override { return wrappedFile->getFilename(); }
	Future<Void> readZeroCopy(void** data, int* length, int64_t offset) override;
	void releaseZeroCopy(void* data, int length, int64_t offset) override;
	int64_t debugDescriptor() const override { return wrappedFile->debugDescriptor(); }

private:
	friend struct AsyncFileEncryptedImpl;
	Future<Void> writeCurrentBlock();

	Reference<IAsyncFile> wrappedFile;
	CipherIV baseIV;
	Mode mode;
	RandomEvictionCache<uint32_t, Standalone<StringRef>> decryptedBlocks;
	std::unique_ptr<EncryptionStreamCipher> blockEncryptor;
	uint32_t currentBlock = 0;
	int offsetInBlock = 0;
	// Page-aligned, so that a direct-I/O file beneath can write it in place.
	std::vector<uint8_t, PageAlignedAllocator<uint8_t>> blockBuffer;
};
