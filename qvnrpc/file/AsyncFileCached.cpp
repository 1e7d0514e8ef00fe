// The cached file: the registry of open files by name, the dispatch of reads and writes to pages,
// size changes in call order, write-back, zero-copy loans and release once the pages are idle.
#include "qvnrpc/file/AsyncFileCached.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <utility>
#include <vector>

#include "flow/actor/Actor.h"
#include "flow/actor/Assert.h"
#include "flow/metrics/CodeProbe.h"
#include "flow/knobs/FlowKnobs.h"
#include "flow/actor/GenericActors.h"
#include "flow/util/Optional.h"
#include "flow/actor/Quorum.h"
#include "flow/trace/Trace.h"
#include "flow/actor/WaitForAll.h"

namespace {

// A name's entry holds its pending open, then only an uncounted pointer to the open file, so the
// registry never keeps a file alive.
struct RegistryEntry {
	Future<Reference<IAsyncFile>> opening;
	AsyncFileCached* file = nullptr;
};

std::map<std::string, RegistryEntry>& openFileRegistry() {
	static std::map<std::string, RegistryEntry> registry;
	return registry;
}

AFCCounters& processWideCounters() {
	static AFCCounters counters;
	return counters;
}

Future<Void> waitForAll(std::vector<Future<Void>> futures) {
	if (futures.empty()) return Void();
	return quorum(futures, int(futures.size()));
}

// Fails with the first error only once every page operation is done: until then some of them may
// still copy to or from the caller's buffer.
Future<Void> waitForAllThenFail(std::vector<Future<Void>> futures) {
	Optional<Error> first;
	for (const Future<Void>& f : futures) {
		try {
			co_await f;
		} catch (...) {
			Error e = currentError();
			if (!first.present()) first = e;
		}
	}
	if (first.present()) throw *first;
	co_return Void();
}

// Once the open succeeds the entry keeps only the pointer.
Uncancellable keepPointerOnly(std::string filename, Future<Reference<IAsyncFile>> opening) {
	Reference<IAsyncFile> file;
	try {
		file = co_await opening;
	} catch (...) {
		co_return;
	}
	auto it = openFileRegistry().find(filename);
	if (it != openFileRegistry().end() && it->second.opening == opening) {
		it->second.file = static_cast<AsyncFileCached*>(file.getPtr());
		it->second.opening = Future<Reference<IAsyncFile>>();
	}
}

Future<Reference<IAsyncFile>> openImpl(std::string filename, int64_t flags, int64_t mode,
                                       Reference<EvictablePageCache> cache) {
	Optional<Error> err;
	try {
		TraceEvent("AFCUnderlyingOpenBegin").detail("Filename", filename);
		// Read-only callers get a read-only file underneath, so files they may not write open too.
		const bool readOnly = (flags & IAsyncFile::OPEN_UNDERLYING_READONLY) ||
		                      ((flags & IAsyncFile::OPEN_READONLY) && !(flags & IAsyncFile::OPEN_READWRITE));
		int64_t underlyingFlags = flags & ~int64_t(IAsyncFile::OPEN_READONLY | IAsyncFile::OPEN_READWRITE);
		underlyingFlags |= (readOnly ? IAsyncFile::OPEN_READONLY : IAsyncFile::OPEN_READWRITE) |
		                   IAsyncFile::OPEN_UNBUFFERED | IAsyncFile::OPEN_UNCACHED;
		Future<Reference<IAsyncFile>> opening = IAsyncFileSystem::filesystem()->open(filename, underlyingFlags, mode);
		Reference<IAsyncFile> underlying = co_await opening;
		TraceEvent("AFCUnderlyingOpenEnd").detail("Filename", filename);
		Future<int64_t> sizing = underlying->size();
		int64_t size = co_await sizing;
		TraceEvent("AFCUnderlyingSize").detail("Filename", filename).detail("Size", size);
		co_return Reference<IAsyncFile>(new AsyncFileCached(underlying, filename, size, cache));
	} catch (...) {
		err = currentError();
	}
	if (err->code() != error_code_operation_cancelled) {
		auto it = openFileRegistry().find(filename);
		if (it != openFileRegistry().end() && !it->second.file) openFileRegistry().erase(it);
	}
	throw *err;
}

Future<Void> writeImpl(Reference<AsyncFileCached> self, const void* data, int length, int64_t offset) {
	if (offset + length > self->pendingTruncateSize) {
		Future<Void> truncating = self->pendingTruncate;
		co_await truncating;
	}
	self->count(&AFCCounters::Writes);
	Future<Void> dispatched =
	    self->dispatchToPages(true, static_cast<uint8_t*>(const_cast<void*>(data)), length, offset);
	if (!dispatched.isReady()) self->count(&AFCCounters::WritesBlocked);
	co_await dispatched;
	co_return Void();
}

Future<Void> truncateImpl(Reference<AsyncFileCached> self, int64_t size) {
	// Wait until no size change is pending: one that started while we waited goes first.
	while (true) {
		Future<Void> prior = self->pendingTruncate;
		co_await prior;
		if (self->pendingTruncate == prior) break;
	}
	self->pendingTruncateSize = size;
	self->pendingTruncate = self->changeFileSize(size);
	Future<Void> mine = self->pendingTruncate;
	co_await mine;
	co_return Void();
}

Future<Void> waitAndSync(Reference<AsyncFileCached> self, Future<Void> flushed) {
	co_await flushed;
	Future<Void> synced = self->underlyingFile->sync();
	co_await synced;
	co_return Void();
}

} // namespace

Future<Reference<IAsyncFile>> AsyncFileCached::open(std::string filename, int64_t flags, int64_t mode) {
	auto& registry = openFileRegistry();
	if (auto it = registry.find(filename); it != registry.end()) {
		if (it->second.file) return Reference<IAsyncFile>::addRef(it->second.file);
		return it->second.opening;
	}
	Reference<EvictablePageCache> cache = EvictablePageCache::cacheFor(flags);
	Future<Reference<IAsyncFile>> opened = openImpl(filename, flags, mode, std::move(cache));
	if (opened.isReady()) {
		if (!opened.isError()) registry[filename].file = static_cast<AsyncFileCached*>(opened.get().getPtr());
		return opened;
	}
	registry[filename].opening = opened;
	keepPointerOnly(filename, opened);
	return opened;
}

Reference<AsyncFileCached> AsyncFileCached::wrap(Reference<IAsyncFile> underlying, std::string filename, int64_t size,
                                                 Reference<EvictablePageCache> cache) {
	return Reference<AsyncFileCached>(
	    new AsyncFileCached(std::move(underlying), std::move(filename), size, std::move(cache)));
}

AsyncFileCached::AsyncFileCached(Reference<IAsyncFile> underlying, std::string filename, int64_t size,
                                 Reference<EvictablePageCache> cache)
    : filename(std::move(filename)),
      underlyingFile(std::move(underlying)),
      length(size),
      readableLength(size),
      pageCache(std::move(cache)),
      pendingTruncate(Void()),
      droppedPagesGone(Void()) {}

AsyncFileCached::~AsyncFileCached() {
	while (!pages.empty()) {
		bool ok = pages.begin()->second->evict();
		ASSERT_ABORT(ok);
	}
	auto& registry = openFileRegistry();
	if (auto it = registry.find(filename); it != registry.end() && it->second.file == this) registry.erase(it);
	for (auto& [buffer, readers] : detachedBuffers)
		EvictablePageCache::freeBuffer(buffer);
}

const AFCCounters& AsyncFileCached::processCounters() {
	return processWideCounters();
}

void AsyncFileCached::count(int64_t AFCCounters::*counter, int64_t n) {
	counters.*counter += n;
	processWideCounters().*counter += n;
}

void AsyncFileCached::releaseReference() {
	if (--referenceCount > 0) return;
	if (attachedRateControl) {
		TraceEvent(SevDebug, "AsyncFileCachedKillWaiters").detail("Filename", filename);
		attachedRateControl->killWaiters(io_error());
	}
	Future<Void> quiet = settle();
	TraceEvent("AsyncFileCachedDel")
	    .detail("Filename", filename)
	    .detail("Refcount", referenceCount)
	    .detail("CanDie", quiet.isReady());
	if (quiet.isReady()) {
		delete this;
		return;
	}
	// Live on until the pages are idle; an open of the name meanwhile revives this object. The
	// holder's reference is then the only one, and dropping it runs this release again.
	referenceCount = 1;
	uncancellable(holdWhile(Reference<AsyncFileCached>::addRef(this), quiet));
	--referenceCount;
}

Future<int> AsyncFileCached::read(void* data, int length, int64_t offset) {
	count(&AFCCounters::Reads);
	if (offset + length > this->length) {
		length = int(this->length - offset);
		ASSERT(length >= 0);
	}
	Future<Void> dispatched = dispatchToPages(false, static_cast<uint8_t*>(data), length, offset);
	if (dispatched.isReady() && !dispatched.isError()) return length;
	count(&AFCCounters::ReadsBlocked);
	return tag(dispatched, length);
}

Future<Void> AsyncFileCached::write(const void* data, int length, int64_t offset) {
	return writeImpl(Reference<AsyncFileCached>::addRef(this), data, length, offset);
}

Future<Void> AsyncFileCached::truncate(int64_t size) {
	return truncateImpl(Reference<AsyncFileCached>::addRef(this), size);
}

Future<Void> AsyncFileCached::sync() {
	return waitAndSync(Reference<AsyncFileCached>::addRef(this), flush());
}

Future<Void> AsyncFileCached::dispatchToPages(bool writing, uint8_t* buffer, int length, int64_t offset) {
	if (writing && offset + length > this->length) this->length = offset + length;
	if (length == 0) {
		readableLength = this->length;
		return Void();
	}
	const int32_t size = pageSize();
	std::vector<Future<Void>> waits;
	int64_t pageOffset = offset - offset % size;
	int inPage = int(offset % size);
	while (true) {
		count(&AFCCounters::Finds);
		AFCPage* page;
		if (auto it = pages.find(pageOffset); it != pages.end()) {
			page = it->second;
			pageCache->touch(page);
		} else {
			page = new AFCPage(this, pageOffset);
			pages[pageOffset] = page;
		}
		int piece = std::min(length, size - inPage);
		Future<Void> done = writing ? page->write(buffer, piece, inPage) : page->read(buffer, piece, inPage);
		if (!done.isReady() || done.isError()) waits.push_back(done);
		buffer += piece;
		length -= piece;
		if (length == 0) break;
		pageOffset += size;
		inPage = 0;
	}
	// Only now: pages wholly past the old end were created above without reading the file.
	readableLength = this->length;
	if (waits.empty()) return Void();
	return waitForAllThenFail(std::move(waits));
}

Future<Void> AsyncFileCached::changeFileSize(int64_t size) {
	count(&AFCCounters::Writes);
	const int32_t pageBytes = pageSize();
	const int64_t oldLength = length;
	const int64_t endPage = size - size % pageBytes;
	const int64_t endRemainder = size % pageBytes;
	if (endRemainder == 0 && size == oldLength) return Void();
	length = readableLength = size;
	std::vector<Future<Void>> waits;
	int64_t firstDropped = endPage;
	if (endRemainder != 0) {
		CODE_PROBE(true, "Truncating to the middle of a page");
		if (auto it = pages.find(endPage); it != pages.end()) {
			Future<Void> flushed = it->second->flush();
			if (!flushed.isReady() || flushed.isError()) waits.push_back(flushed);
		} else {
			CODE_PROBE(true, "Truncating to the middle of a page that isn't in cache");
		}
		firstDropped = endPage + pageBytes;
	}
	if (firstDropped < oldLength) {
		std::vector<Future<Void>> drops;
		auto drop = [&](std::unordered_map<int64_t, AFCPage*>::iterator it) {
			Future<Void> dropped = it->second->truncate();
			if (!dropped.isReady() || dropped.isError()) drops.push_back(dropped);
			return pages.erase(it);
		};
		const int64_t slots = (oldLength - firstDropped + pageBytes - 1) / pageBytes;
		if (double(pages.size()) * FLOW_KNOBS->PAGE_CACHE_TRUNCATE_LOOKUP_FRACTION > double(slots)) {
			for (int64_t at = firstDropped; at < firstDropped + slots * pageBytes; at += pageBytes)
				if (auto it = pages.find(at); it != pages.end()) drop(it);
		} else {
			for (auto it = pages.begin(); it != pages.end();)
				it = it->first >= firstDropped ? drop(it) : std::next(it);
		}
		waits.insert(waits.end(), drops.begin(), drops.end());
		if (!drops.empty()) {
			drops.push_back(droppedPagesGone);
			droppedPagesGone = waitForAllReady(std::move(drops));
		}
	}
	Reference<IAsyncFile> underlying = underlyingFile;
	return mapAsync(waitForAll(std::move(waits)),
	                [underlying, size](const Void&) { return underlying->truncate(size); });
}

Future<Void> AsyncFileCached::flush() {
	count(&AFCCounters::Writes);
	const size_t debugCount = flushable.size();
	std::vector<Future<Void>> waits;
	for (size_t i = 0; i < flushable.size();) {
		AFCPage* page = flushable[i];
		Future<Void> flushed = page->flush();
		if (!flushed.isReady() || flushed.isError()) waits.push_back(flushed);
		// A page whose write-back finished at once has left the list and another stands at i.
		if (i < flushable.size() && flushable[i] == page) ++i;
	}
	ASSERT(flushable.size() <= debugCount);
	return waitForAll(std::move(waits));
}

Future<Void> AsyncFileCached::readZeroCopy(void** data, int* length, int64_t offset) {
	count(&AFCCounters::Reads);
	const int32_t size = pageSize();
	if (*length != size || offset % size != 0 || offset + *length > this->length) return io_error();
	AFCPage* page;
	if (auto it = pages.find(offset); it != pages.end()) {
		page = it->second;
		pageCache->touch(page);
	} else {
		page = new AFCPage(this, offset);
		pages[offset] = page;
	}
	*data = page->data;
	return page->readZeroCopy();
}

void AsyncFileCached::releaseZeroCopy(void* data, int length, int64_t offset) {
	ASSERT(length == pageCache->pageSize && !(offset & (pageCache->pageSize - 1)) && offset + length <= this->length);
	if (auto it = pages.find(offset); it != pages.end() && it->second->data == data) {
		it->second->releaseZeroCopy();
		return;
	}
	if (auto it = detachedBuffers.find(data); it != detachedBuffers.end()) {
		if (it->second == 1) {
			EvictablePageCache::freeBuffer(data);
			detachedBuffers.erase(it);
		} else {
			--it->second;
		}
	}
}

Future<Void> AsyncFileCached::settle() {
	std::vector<Future<Void>> busy;
	for (auto& [offset, page] : pages) {
		Future<Void> settled = page->settle();
		if (!settled.isReady()) busy.push_back(settled);
	}
	if (!pendingTruncate.isReady()) busy.push_back(pendingTruncate);
	// Pages being dropped by a size change are no longer in the map but still refer to this file.
	if (!droppedPagesGone.isReady()) busy.push_back(droppedPagesGone);
	if (busy.empty()) return Void();
	return waitForAllReady(std::move(busy));
}
