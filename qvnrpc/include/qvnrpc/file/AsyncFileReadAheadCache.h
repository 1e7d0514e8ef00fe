// AsyncFileReadAheadCache: a read-only file over another that reads it in whole fixed-size blocks,
// shares a block between reads that need it at once, starts a few blocks past each read, bounds
// the block reads in flight and keeps a few blocks cached. Blob-store reads (one ranged request
// per block) and simulated local-directory reads go through it.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "flow/actor/FlowLock.h"
#include "flow/actor/Future.h"
#include "flow/util/Reference.h"
#include "qvnrpc/file/IAsyncFile.h"

class AsyncFileReadAheadCache final : public IAsyncFile, public ThreadUnsafeReferenceCounted<AsyncFileReadAheadCache> {
public:
	struct CacheBlock : ThreadUnsafeReferenceCounted<CacheBlock> {
		explicit CacheBlock(int size) : data(new uint8_t[size_t(size)]), bytesRead(size) {}
		std::unique_ptr<uint8_t[]> data;
		int bytesRead;
	};

	// A cache size below 1 keeps one block.
	AsyncFileReadAheadCache(Reference<IAsyncFile> f, int blockSize, int readAheadBlocks, int maxConcurrentReads,
	                        int cacheSizeBlocks);
	// Cancels the block reads still cached; their wrapped reads still run to the end.
	~AsyncFileReadAheadCache() override;

	void addReference() override { ThreadUnsafeReferenceCounted<AsyncFileReadAheadCache>::addReference(); }
	void releaseReference() override { ThreadUnsafeReferenceCounted<AsyncFileReadAheadCache>::releaseReference(); }

	Future<int> read(void* data, int length, int64_t offset) override;
	Future<Void> write(const void*, int, int64_t) override { throw file_not_writable(); }
	Future<Void> truncate(int64_t) override { throw file_not_writable(); }
	Future<Void> sync() override { return Void(); }
	Future<Void> flush() override { return Void(); }
	Future<int64_t> size() const override { return m_file->size(); }
	std::string getFilename() const override { return m_file->getFilename(); }
	Future<Void> readZeroCopy(void** data, int* length, int64_t offset) override;
	void releaseZeroCopy(void*, int, int64_t) override {}
	int64_t debugDescriptor() const override { return -1; }

	// Entries of the per-file cache, running or done; for tests.
	size_t cachedBlocks() const { return m_blocks.size(); }
	bool holdsBlock(int blockNum) const { return m_blocks.count(blockNum) != 0; }

private:
	static Future<int> read_impl(Reference<AsyncFileReadAheadCache> f, void* data, int length, int64_t offset);
	static Future<Reference<CacheBlock>> readBlock(AsyncFileReadAheadCache* f, int length, int64_t offset);

	Reference<IAsyncFile> m_file;
	int m_block_size;
	int m_read_ahead_blocks;
	int m_max_cached_blocks;
	FlowLock m_read_slots;
	std::map<int, Future<Reference<CacheBlock>>> m_blocks;
};
