// AsyncFileCached: a file served from pages held in an EvictablePageCache, over an uncached,
// unbuffered file of the same name; every open of a name shares one object while it lives.
// AFCPage is one page of such a file. Network thread only.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "flow/memory/FastAlloc.h"
#include "flow/actor/Future.h"
#include "flow/util/Reference.h"
#include "qvnrpc/file/EvictablePageCache.h"
#include "qvnrpc/file/IAsyncFile.h"
#include "qvnrpc/file/IRateControl.h"

// The counters of the page cache, kept per file ("AsyncFile.CountFileCache" + name) and per
// process ("AsyncFile.CountCache" + name).
#define QVN_AFC_COUNTERS(X)                                                                                            \
	X(Finds)                                                                                                           \
	X(Reads)                                                                                                           \
	X(Writes)                                                                                                          \
	X(ReadsBlocked)                                                                                                    \
	X(WritesBlocked)                                                                                                   \
	X(PageReadsHit)                                                                                                    \
	X(PageReadsMissed)                                                                                                 \
	X(PageReadsMerged)                                                                                                 \
	X(ReadBytes)

struct AFCCounters {
#define QVN_AFC_FIELD(name) int64_t name = 0;
	QVN_AFC_COUNTERS(QVN_AFC_FIELD)
#undef QVN_AFC_FIELD
};

class AsyncFileCached;

class AFCPage final : public EvictablePage, public FastAllocated<AFCPage> {
public:
	AFCPage(AsyncFileCached* owner, int64_t pageOffset);
	~AFCPage() override;

	Future<Void> read(void* destination, int length, int offset);
	Future<Void> write(const void* source, int length, int offset);
	Future<Void> readZeroCopy();
	void releaseZeroCopy();
	// Writes back the bytes dirty now.
	Future<Void> flush();
	// Ready once the page is idle; errors ignored by the caller.
	Future<Void> settle();
	// Drops the page (its map entry is erased by the caller); the page is destroyed when idle.
	Future<Void> truncate();
	bool evict() override;

	AsyncFileCached* const owner;
	const int64_t pageOffset;
	// The chain of the read-through and the reads and writes waiting for it.
	Future<Void> notReading;
	// The last write-through.
	Future<Void> notWriting;
	bool dirty = false;
	bool valid = false;
	bool beingTruncated = false;
	int32_t writesInFlight = 0;
	int32_t flushableIndex = -1;
	int32_t zeroCopyRefCount = 0;

	void updateFlushableIndex();
	void count(int64_t AFCCounters::*counter, int64_t n = 1);

private:
	void startReadThroughIfIdle(bool countMerge);
	void detachBuffer();
};

class AsyncFileCached final : public IAsyncFile, public FastAllocated<AsyncFileCached> {
public:
	// One open per name: later opens return the same file and their flags and mode are ignored.
	static Future<Reference<IAsyncFile>> open(std::string filename, int64_t flags, int64_t mode);
	// Wraps an open file in a page cache of its own choosing, outside the registry (tests).
	static Reference<AsyncFileCached> wrap(Reference<IAsyncFile> underlying, std::string filename, int64_t size,
	                                       Reference<EvictablePageCache> cache);

	void addReference() override { ++referenceCount; }
	void releaseReference() override;

	Future<int> read(void* data, int length, int64_t offset) override;
	Future<Void> write(const void* data, int length, int64_t offset) override;
	Future<Void> truncate(int64_t size) override;
	Future<Void> sync() override;
	Future<Void> flush() override;
	Future<int64_t> size() const override { return length; }
	std::string getFilename() const override { return filename; }
	int64_t debugDescriptor() const override { return underlyingFile->debugDescriptor(); }

	// Lends the buffer of the whole page at offset; the caller returns it with releaseZeroCopy.
	Future<Void> readZeroCopy(void** data, int* length, int64_t offset) override;
	void releaseZeroCopy(void* data, int length, int64_t offset) override;

	Reference<IRateControl> const& getAttachedRateControl() const override { return attachedRateControl; }
	void attachRateControl(Reference<IRateControl> rateControl) override {
		attachedRateControl = std::move(rateControl);
	}

	int32_t pageSize() const { return pageCache->pageSize; }
	size_t pagesInMemory() const { return pages.size(); }
	const AFCCounters& fileCounters() const { return counters; }
	static const AFCCounters& processCounters();

	const std::string filename;
	const Reference<IAsyncFile> underlyingFile;
	int64_t length;
	// Pages at or past this offset are not read from the underlying file.
	int64_t readableLength;
	std::unordered_map<int64_t, AFCPage*> pages;
	// The pages that are dirty or being written back.
	std::vector<AFCPage*> flushable;
	const Reference<EvictablePageCache> pageCache;
	Future<Void> pendingTruncate;
	int64_t pendingTruncateSize = 0;
	// Ready once every page dropped by a size change is gone; such pages still refer to this file.
	Future<Void> droppedPagesGone;
	Reference<IRateControl> attachedRateControl;
	// Page buffers still lent to zero-copy readers after their page moved on, with the readers left.
	std::unordered_map<void*, int32_t> detachedBuffers;
	AFCCounters counters;

	AsyncFileCached(Reference<IAsyncFile> underlying, std::string filename, int64_t size,
	                Reference<EvictablePageCache> cache);
	~AsyncFileCached() override;

	void count(int64_t AFCCounters::*counter, int64_t n = 1);
	Future<Void> changeFileSize(int64_t size);
	Future<Void> dispatchToPages(bool writing, uint8_t* buffer, int length, int64_t offset);
	Future<Void> settle();

private:
	int32_t referenceCount = 1;
};
