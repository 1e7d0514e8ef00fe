// The cached file over a scripted file: merged misses, sizes, whole-page write-back, reads racing
// writes, zero-copy loans, retries, size changes, release while busy, revival, and rate control.
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "flow/actor/Actor.h"
#include "flow/knobs/FlowKnobs.h"
#include "flow/net/Network.h"
#include "flow/knobs/ScopedFlowKnob.h"
#include "flow/actor/UnitTest.h"
#include "qvnrpc/file/AsyncFileCached.h"
#include "support/ScriptedFile.h"
#include "support/FileSystemScope.h"

namespace {

constexpr int page = 4096;

std::string pattern(size_t n) {
	std::string s(n, '\0');
	for (size_t i = 0; i < n; ++i)
		s[i] = char('a' + i % 26);
	return s;
}

Reference<EvictablePageCache> cacheOf(int64_t pages) {
	return makeReference<EvictablePageCache>(page, pages * page);
}

Reference<AsyncFileCached> cachedOver(Reference<ScriptedFile> under, int64_t cachePages = 1000) {
	return AsyncFileCached::wrap(under, under->name, int64_t(under->contents.size()), cacheOf(cachePages));
}

template <class T>
Future<int> errorCode(Future<T> f) {
	try {
		co_await f;
	} catch (Error& e) {
		co_return e.code();
	}
	co_return 0;
}

const ScriptedFile::Op* lastWriteAt(const ScriptedFile& file, int64_t offset) {
	const ScriptedFile::Op* found = nullptr;
	for (const ScriptedFile::Op& op : file.log)
		if (op.kind == 'w' && op.offset == offset) found = &op;
	return found;
}

// Grants allowances only when released; once killed it grants everything at once.
class HeldRateControl final : public IRateControl, public ThreadUnsafeReferenceCounted<HeldRateControl> {
public:
	Future<Void> waitAllowance(int n) override {
		requests.push_back(n);
		if (killed) return Void();
		waiters.emplace_back();
		return waiters.back().getFuture();
	}
	void killWaiters(const Error& e) override {
		killed = true;
		for (Promise<Void>& w : std::exchange(waiters, {}))
			w.sendError(e);
	}
	void addReference() override { ThreadUnsafeReferenceCounted<HeldRateControl>::addReference(); }
	void releaseReference() override { ThreadUnsafeReferenceCounted<HeldRateControl>::releaseReference(); }

	std::vector<int> requests;
	std::vector<Promise<Void>> waiters;
	bool killed = false;
};

} // namespace

TEST_CASE("/qvnrpc/AsyncFileCached/missesOfOnePageMerge") {
	auto under = makeReference<ScriptedFile>("merge", pattern(2 * page));
	under->holdReads = true;
	Reference<AsyncFileCached> file = cachedOver(under);
	char a[10], b[10];
	Future<int> first = file->read(a, 10, 100);
	Future<int> second = file->read(b, 10, 200);
	ASSERT(!first.isReady() && !second.isReady());
	ASSERT_EQ(under->count('r'), 1);
	const AFCCounters& c = file->fileCounters();
	ASSERT(c.PageReadsMissed == 2 && c.PageReadsMerged == 1 && c.ReadsBlocked == 2 && c.Finds == 2);
	under->releaseReads();
	co_await first;
	co_await second;
	ASSERT(first.get() == 10 && std::memcmp(a, under->contents.data() + 100, 10) == 0);
	ASSERT(std::memcmp(b, under->contents.data() + 200, 10) == 0);
	// Now valid: a hit, counted in bytes, with no underlying read.
	Future<int> hit = file->read(a, 10, 300);
	int n = co_await hit;
	ASSERT(n == 10 && under->count('r') == 1 && c.PageReadsHit == 1 && c.ReadBytes == 10);
	co_return Void();
}

TEST_CASE("/qvnrpc/AsyncFileCached/readsClipAtTheEnd") {
	auto under = makeReference<ScriptedFile>("clip", pattern(5000));
	Reference<AsyncFileCached> file = cachedOver(under);
	std::string out(100, '\0');
	Future<int> tail = file->read(out.data(), 100, 4960);
	int n = co_await tail;
	ASSERT(n == 40 && out.compare(0, 40, under->contents, 4960, 40) == 0);
	Future<int> none = file->read(out.data(), 10, 5000);
	n = co_await none;
	ASSERT(n == 0 && file->pagesInMemory() == 1);
	co_return Void();
}

TEST_CASE("/qvnrpc/AsyncFileCached/sizeRisesWhenTheWriteStarts") {
	auto under = makeReference<ScriptedFile>("grow", pattern(100));
	under->holdReads = true;
	Reference<AsyncFileCached> file = cachedOver(under);
	std::string bytes(10, 'w');
	Future<Void> written = file->write(bytes.data(), 10, 95);
	ASSERT(!written.isReady());
	Future<int64_t> size = file->size();
	ASSERT(size.isReady() && size.get() == 105);
	under->releaseReads();
	co_await written;
	std::string out(105, '\0');
	Future<int> back = file->read(out.data(), 105, 0);
	co_await back;
	ASSERT(out == under->contents.substr(0, 95) + bytes);
	co_return Void();
}

TEST_CASE("/qvnrpc/AsyncFileCached/writeBackZeroesPastTheEnd") {
	auto under = makeReference<ScriptedFile>("tail");
	Reference<AsyncFileCached> file = cachedOver(under);
	std::string bytes(5000, 'x');
	Future<Void> written = file->write(bytes.data(), 5000, 0);
	co_await written;
	// Both pages lie past the old end: neither is read from the file.
	ASSERT_EQ(under->count('r'), 0);
	Future<Void> synced = file->sync();
	co_await synced;
	const ScriptedFile::Op* second = lastWriteAt(*under, page);
	ASSERT(second && second->length == page);
	ASSERT(second->bytes == std::string(904, 'x') + std::string(3192, '\0'));
	ASSERT(under->count('w') == 2 && under->log.back().kind == 's');
	ASSERT(file->flushable.empty());
	co_return Void();
}

// A read that lands after later writes to the same page never overwrites them.
TEST_CASE("/qvnrpc/AsyncFileCached/writesQueuedBehindAReadKeepTheirOrder") {
	auto under = makeReference<ScriptedFile>("race", std::string(page, 'o'));
	under->holdReads = true;
	Reference<AsyncFileCached> file = cachedOver(under);
	char early[10];
	Future<int> read = file->read(early, 10, 0);
	std::string partial(10, 'p'), full(page, 'n');
	Future<Void> partialWrite = file->write(partial.data(), 10, 0);
	Future<Void> fullWrite = file->write(full.data(), page, 0);
	ASSERT(!fullWrite.isReady());
	under->releaseReads();
	co_await fullWrite;
	co_await partialWrite;
	ASSERT(read.get() == 10 && std::string(early, 10) == std::string(10, 'o'));
	std::string out(page, '\0');
	Future<int> back = file->read(out.data(), page, 0);
	co_await back;
	ASSERT(out == full);
	ASSERT_EQ(under->count('r'), 1);
	co_return Void();
}

// Bytes of a page that neither the file nor a write supplied read as zeros.
TEST_CASE("/qvnrpc/AsyncFileCached/unsuppliedBytesAreZero") {
	auto under = makeReference<ScriptedFile>("short", std::string(100, 'u'));
	Reference<AsyncFileCached> file = cachedOver(under);
	// Raise the length past what the file holds, through a page wholly past the end.
	char z = 'z';
	Future<Void> written = file->write(&z, 1, 2 * page);
	co_await written;
	std::string out(2 * page + 1, '\1');
	Future<int> back = file->read(out.data(), 2 * page + 1, 0);
	co_await back;
	ASSERT(out == std::string(100, 'u') + std::string(2 * page - 100, '\0') + "z");
	Future<Void> synced = file->sync();
	co_await synced;
	const ScriptedFile::Op* last = lastWriteAt(*under, 2 * page);
	ASSERT(last && last->bytes == "z" + std::string(page - 1, '\0'));
	co_return Void();
}

TEST_CASE("/qvnrpc/AsyncFileCached/zeroCopy") {
	auto under = makeReference<ScriptedFile>("zc", pattern(2 * page));
	Reference<AsyncFileCached> file = cachedOver(under);
	struct Bad {
		int length;
		int64_t offset;
	};
	for (Bad bad : {Bad{100, 0}, Bad{page, 100}, Bad{page, 2 * page}}) {
		void* p = nullptr;
		int length = bad.length;
		Future<int> code = errorCode(file->readZeroCopy(&p, &length, bad.offset));
		ASSERT_EQ(code.get(), error_code_io_error);
	}
	void* lent = nullptr;
	int length = page;
	Future<Void> loaned = file->readZeroCopy(&lent, &length, 0);
	co_await loaned;
	ASSERT(std::memcmp(lent, under->contents.data(), page) == 0);
	// A whole-page write moves the page to a fresh buffer; the reader keeps the old bytes.
	std::string full(page, 'n');
	Future<Void> written = file->write(full.data(), page, 0);
	co_await written;
	ASSERT(std::memcmp(lent, under->contents.data(), page) == 0);
	ASSERT(file->detachedBuffers.size() == 1 && file->pages[0]->data != lent);
	std::string out(page, '\0');
	Future<int> back = file->read(out.data(), page, 0);
	co_await back;
	ASSERT(out == full);
	file->releaseZeroCopy(lent, page, 0);
	ASSERT(file->detachedBuffers.empty());
	// A pinned page stays; released, it may go.
	Future<Void> again = file->readZeroCopy(&lent, &length, page);
	co_await again;
	ASSERT(!file->pages[page]->evict());
	file->releaseZeroCopy(lent, page, page);
	ASSERT(file->pages[page]->evict() && file->pagesInMemory() == 1);
	co_return Void();
}

TEST_CASE("/qvnrpc/AsyncFileCached/failuresAreRetried") {
	auto under = makeReference<ScriptedFile>("retry", pattern(2 * page));
	Reference<AsyncFileCached> file = cachedOver(under);
	char out[10];
	under->failReads = 1;
	Future<int> failed = errorCode(file->read(out, 10, 0));
	ASSERT_EQ(failed.get(), error_code_io_error);
	Future<int> retried = file->read(out, 10, 0);
	int n = co_await retried;
	ASSERT(n == 10 && under->count('r') == 2);
	// A read over two pages fails only once the other page has finished with the caller's buffer.
	std::string both(2 * page, '\0');
	ASSERT(file->pages[0]->evict());
	under->failReads = 1;
	under->holdReads = true;
	Future<int> partlyFailed = errorCode(file->read(both.data(), 2 * page, 0));
	ASSERT(!partlyFailed.isReady());
	under->holdReads = false;
	under->releaseReads();
	ASSERT_EQ(partlyFailed.get(), error_code_io_error);
	ASSERT(both.compare(page, page, under->contents, page, page) == 0);

	std::string bytes(10, 'w');
	Future<Void> written = file->write(bytes.data(), 10, 0);
	co_await written;
	under->failWrites = 1;
	Future<int> syncFailed = errorCode(file->sync());
	ASSERT_EQ(syncFailed.get(), error_code_io_error);
	ASSERT(file->flushable.size() == 1);
	Future<Void> synced = file->sync();
	co_await synced;
	ASSERT(under->contents.substr(0, 10) == bytes && file->flushable.empty());
	co_return Void();
}

TEST_CASE("/qvnrpc/AsyncFileCached/truncate") {
	// Both ways of finding the pages to drop: looking up each slot, or scanning every page.
	for (double fraction : {1e9, 0.0}) {
		ScopedFlowKnob<double> lookup(&FlowKnobs::PAGE_CACHE_TRUNCATE_LOOKUP_FRACTION, fraction);
		auto under = makeReference<ScriptedFile>("trunc", pattern(4 * page));
		Reference<AsyncFileCached> file = cachedOver(under);
		std::string bytes(4 * page, 'w');
		Future<Void> written = file->write(bytes.data(), 4 * page, 0);
		co_await written;
		Future<Void> truncated = file->truncate(page + 100);
		co_await truncated;
		ASSERT(file->pagesInMemory() == 2 && file->pages.count(0) && file->pages.count(page));
		// The page holding the new end was written back, zeroed past it, before the file shrank.
		ASSERT(under->count('w') == 1 && under->log.back().kind == 't' && under->log.back().offset == page + 100);
		ASSERT(lastWriteAt(*under, page)->bytes == std::string(100, 'w') + std::string(page - 100, '\0'));
		Future<int64_t> size = file->size();
		ASSERT(size.get() == page + 100);
		// Growing again reads zeros past the old end.
		Future<Void> grown = file->truncate(3 * page);
		co_await grown;
		std::string out(3 * page, '\1');
		Future<int> back = file->read(out.data(), 3 * page, 0);
		co_await back;
		ASSERT(out == std::string(page + 100, 'w') + std::string(2 * page - 100, '\0'));
	}
	co_return Void();
}

TEST_CASE("/qvnrpc/AsyncFileCached/writesWaitOnlyForAShrinkTheyReachPast") {
	auto under = makeReference<ScriptedFile>("pending", pattern(4 * page));
	Reference<AsyncFileCached> file = cachedOver(under);
	std::string bytes(10, 'w');
	Future<Void> dirtied = file->write(bytes.data(), 10, page);
	co_await dirtied;
	under->holdWrites = true;
	// Flushing the page that holds the new end keeps the size change pending.
	Future<Void> truncated = file->truncate(page + 100);
	ASSERT(!truncated.isReady());
	Future<Void> below = file->write(bytes.data(), 10, 0);
	Future<Void> past = file->write(bytes.data(), 10, page + 95);
	ASSERT(below.isReady() && !past.isReady());
	under->holdWrites = false;
	under->releaseWrites();
	co_await truncated;
	co_await past;
	Future<int64_t> size = file->size();
	ASSERT(size.get() == page + 105);
	co_return Void();
}

TEST_CASE("/qvnrpc/AsyncFileCached/evictionPolicies") {
	for (const char* policy : {"random", "RANDOM", "lru", "Lru"}) {
		ScopedFlowKnob<std::string> knob(&FlowKnobs::CACHE_EVICTION_POLICY, policy);
		auto under = makeReference<ScriptedFile>("evict", pattern(4 * page));
		Reference<AsyncFileCached> file = cachedOver(under, 2);
		char out[10];
		for (int64_t at : {0, page, 0, 2 * page}) {
			Future<int> n = file->read(out, 10, at);
			co_await n;
		}
		ASSERT(file->pagesInMemory() == 2 && file->pageCache->cacheEvictions == 1);
		// Under lru the page read again stays: the least recently used one went.
		if (file->pageCache->policy == EvictablePageCache::LRU)
			ASSERT(file->pages.count(0) && file->pages.count(2 * page));
	}
	{
		ScopedFlowKnob<std::string> knob(&FlowKnobs::CACHE_EVICTION_POLICY, "fifo");
		int code = 0;
		try {
			makeReference<EvictablePageCache>(page, page);
		} catch (Error& e) {
			code = e.code();
		}
		ASSERT_EQ(code, error_code_invalid_cache_eviction_policy);
	}
	{
		// No attempts, no evictions.
		ScopedFlowKnob<int> attempts(&FlowKnobs::MAX_EVICT_ATTEMPTS, 0);
		auto under = makeReference<ScriptedFile>("none", pattern(4 * page));
		Reference<AsyncFileCached> file = cachedOver(under, 2);
		char out[10];
		for (int64_t at : {0, page, 2 * page}) {
			Future<int> n = file->read(out, 10, at);
			co_await n;
		}
		ASSERT(file->pagesInMemory() == 3 && file->pageCache->cacheEvictions == 0);
	}
	// Dirty pages refuse and start their write-back; the cache grows past its budget meanwhile.
	ScopedFlowKnob<std::string> knob(&FlowKnobs::CACHE_EVICTION_POLICY, "lru");
	auto under = makeReference<ScriptedFile>("dirty", pattern(4 * page));
	under->holdWrites = true;
	Reference<AsyncFileCached> file = cachedOver(under, 2);
	std::string bytes(10, 'w');
	for (int64_t at : {0, page, 2 * page}) {
		Future<Void> w = file->write(bytes.data(), 10, at);
		co_await w;
	}
	ASSERT(file->pagesInMemory() == 3 && under->count('w') == 2 && file->pageCache->cacheEvictions == 0);
	ASSERT(!file->pages[0]->evict());
	under->holdWrites = false;
	under->releaseWrites();
	// Written back, the page goes: made room for others, or when asked.
	auto first = file->pages.find(0);
	ASSERT(first == file->pages.end() || first->second->evict());
	Future<Void> synced = file->sync();
	co_await synced;
	co_return Void();
}

TEST_CASE("/qvnrpc/AsyncFileCached/rateControlPacesWriteBack") {
	ScopedFlowKnob<int> ioSize(&FlowKnobs::FLOW_CACHEDFILE_WRITE_IO_SIZE, 1024);
	auto under = makeReference<ScriptedFile>("paced", pattern(page));
	Reference<AsyncFileCached> file = cachedOver(under);
	auto rate = makeReference<HeldRateControl>();
	file->attachRateControl(rate);
	std::string bytes(10, 'w');
	Future<Void> written = file->write(bytes.data(), 10, 0);
	co_await written;
	written = Future<Void>();
	Future<int> flushed = errorCode(file->flush());
	ASSERT(!flushed.isReady() && rate->requests == std::vector<int>({4}) && under->count('w') == 0);
	// Releasing the file fails whoever waits for allowance; the page is written back on the way out.
	file = Reference<AsyncFileCached>();
	ASSERT_EQ(flushed.get(), error_code_io_error);
	ASSERT(under->count('w') == 1 && under->referenceCount() == 1);
	co_return Void();
}

TEST_CASE("/qvnrpc/AsyncFileCached/openSharesByNameAndOutlivesBusyPages") {
	ScriptedFileSystem fs;
	FileSystemScope scope(&fs);
	const std::string name = "/cached/shared";
	Future<Reference<IAsyncFile>> opening =
	    AsyncFileCached::open(name, IAsyncFile::OPEN_READWRITE | IAsyncFile::OPEN_CREATE, 0);
	Reference<IAsyncFile> file = co_await opening;
	opening = Future<Reference<IAsyncFile>>();
	ASSERT(fs.opens.size() == 1 && fs.opens[0].second == (IAsyncFile::OPEN_READWRITE | IAsyncFile::OPEN_CREATE |
	                                                      IAsyncFile::OPEN_UNBUFFERED | IAsyncFile::OPEN_UNCACHED));
	Future<Reference<IAsyncFile>> second =
	    AsyncFileCached::open(name, IAsyncFile::OPEN_READONLY | IAsyncFile::OPEN_LARGE_PAGES, 0);
	ASSERT(second.isReady() && second.get().getPtr() == file.getPtr() && fs.opens.size() == 1);
	second = Future<Reference<IAsyncFile>>();

	Reference<ScriptedFile> under = fs.files[name];
	under->holdWrites = true;
	std::string bytes(10, 'w');
	Future<Void> written = file->write(bytes.data(), 10, 0);
	co_await written;
	written = Future<Void>();
	Future<Void> flushed = file->flush();
	IAsyncFile* raw = file.getPtr();
	file = Reference<IAsyncFile>();
	// Busy: still alive, and an open of the name revives it.
	ASSERT(under->referenceCount() == 3);
	Future<Reference<IAsyncFile>> revived = AsyncFileCached::open(name, 0, 0);
	ASSERT(revived.isReady() && revived.get().getPtr() == raw);
	revived = Future<Reference<IAsyncFile>>();
	under->releaseWrites();
	co_await flushed;
	Future<Void> turn = delay(0);
	co_await turn;
	ASSERT(under->referenceCount() == 2);
	// Gone, so the next open opens the file again, read-only underneath when asked so.
	Future<Reference<IAsyncFile>> reopened = AsyncFileCached::open(name, IAsyncFile::OPEN_READONLY, 0);
	co_await reopened;
	ASSERT(fs.opens.size() == 2 && (fs.opens[1].second & 3) == IAsyncFile::OPEN_READONLY);
	reopened = Future<Reference<IAsyncFile>>();

	fs.failOpens = 1;
	Future<int> failed = errorCode(AsyncFileCached::open("/cached/failing", 0, 0));
	ASSERT_EQ(failed.get(), error_code_io_error);
	Future<Reference<IAsyncFile>> retried = AsyncFileCached::open("/cached/failing", 0, 0);
	co_await retried;
	co_return Void();
}
