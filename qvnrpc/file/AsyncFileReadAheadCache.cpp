// The read-ahead block cache: every block a read needs, and its read-ahead, is started before the
// first wait; blocks nobody else holds are dropped once the cache is over its limit.
#include "qvnrpc/file/AsyncFileReadAheadCache.h"

#include <algorithm>
#include <cstring>

#include "flow/actor/Actor.h"
#include "flow/actor/Assert.h"
#include "flow/actor/Error.h"
#include "flow/actor/GenericActors.h"
#include "flow/trace/Trace.h"

AsyncFileReadAheadCache::AsyncFileReadAheadCache(Reference<IAsyncFile> f, int blockSize, int readAheadBlocks,
                                                 int maxConcurrentReads, int cacheSizeBlocks)
    : m_file(std::move(f)),
      m_block_size(blockSize),
      m_read_ahead_blocks(readAheadBlocks),
      m_max_cached_blocks(std::max(1, cacheSizeBlocks)),
      m_read_slots(maxConcurrentReads) {}

AsyncFileReadAheadCache::~AsyncFileReadAheadCache() {
	// Block reads hold a plain pointer to this cache: none may outlive it.
	for (auto& [blockNum, block] : m_blocks)
		block.cancel();
}

Future<int> AsyncFileReadAheadCache::read(void* data, int length, int64_t offset) {
	return read_impl(Reference<AsyncFileReadAheadCache>::addRef(this), data, length, offset);
}

Future<Void> AsyncFileReadAheadCache::readZeroCopy(void**, int*, int64_t) {
	TraceEvent(SevError, "ReadZeroCopyNotSupported").detail("FileType", "ReadAheadCache");
	return platform_error();
}

Future<Reference<AsyncFileReadAheadCache::CacheBlock>> AsyncFileReadAheadCache::readBlock(AsyncFileReadAheadCache* f,
                                                                                          int length, int64_t offset) {
	Future<Void> slot = f->m_read_slots.take(TaskPriority::DefaultYield, 1);
	co_await slot;
	// Given back when the read ends, fails or is cancelled, even while the wrapped read runs on.
	FlowLock::Releaser releaser(f->m_read_slots, 1);
	auto block = makeReference<CacheBlock>(length);
	Future<int> reading = uncancellable(holdWhile(block, f->m_file->read(block->data.get(), length, offset)));
	const int count = co_await reading;
	block->bytesRead = count;
	co_return block;
}

Future<int> AsyncFileReadAheadCache::read_impl(Reference<AsyncFileReadAheadCache> f, void* data, int length,
                                               int64_t offset) {
	Future<int64_t> sizing = f->m_file->size();
	const int64_t fileSize = co_await sizing;
	if (offset >= fileSize || length == 0) co_return 0;
	if (offset + length > fileSize) length = int(fileSize - offset);
	ASSERT(f->m_block_size > 0);
	const int64_t blockSize = f->m_block_size;
	const int firstBlockNum = int(offset / blockSize);
	const int lastBlockNum = int((offset + length - 1) / blockSize);
	const int lastBlockNumInFile = int((fileSize + blockSize - 1) / blockSize - 1);
	ASSERT(lastBlockNum <= lastBlockNumInFile);
	const int lastBlockToStart = std::min(lastBlockNum + f->m_read_ahead_blocks, lastBlockNumInFile);

	std::map<int, Future<Reference<CacheBlock>>> localCache;
	for (int blockNum = firstBlockNum; blockNum <= lastBlockToStart; ++blockNum) {
		auto i = f->m_blocks.find(blockNum);
		if (i == f->m_blocks.end() || i->second.isError())
			i = f->m_blocks.insert_or_assign(blockNum, readBlock(f.getPtr(), f->m_block_size, blockNum * blockSize))
			        .first;
		if (blockNum <= lastBlockNum) localCache[blockNum] = i->second;
	}

	int wpos = 0;
	for (int blockNum = firstBlockNum; blockNum <= lastBlockNum; ++blockNum) {
		Future<Reference<CacheBlock>> waiting = localCache[blockNum];
		Reference<CacheBlock> block = co_await waiting;
		const int64_t blockStart = blockNum * blockSize;
		const int64_t readStart = std::max<int64_t>(0, offset - blockStart);
		const int64_t readEnd = std::min<int64_t>(blockSize, offset + length - blockStart);
		const int n = int(readEnd - readStart);
		std::memcpy(static_cast<uint8_t*>(data) + wpos, block->data.get() + readStart, size_t(n));
		wpos += n;
		waiting = Future<Reference<CacheBlock>>();
		localCache.erase(blockNum);
		if (f->m_blocks.size() > size_t(f->m_max_cached_blocks)) {
			auto i = f->m_blocks.find(blockNum);
			ASSERT(i != f->m_blocks.end() && i->first == blockNum);
			if (i->second.getFutureReferenceCount() == 1) f->m_blocks.erase(i);
		}
	}
	ASSERT(wpos == length);
	ASSERT(localCache.empty());

	// Drop the oldest blocks no other read holds until the cache is back within its limit.
	for (auto i = f->m_blocks.begin(); i != f->m_blocks.end() && f->m_blocks.size() > size_t(f->m_max_cached_blocks);) {
		if (i->second.getFutureReferenceCount() == 1)
			i = f->m_blocks.erase(i);
		else
			++i;
	}
	co_return wpos;
}
