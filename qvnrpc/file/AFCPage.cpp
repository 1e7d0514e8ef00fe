// One page of a cached file: read-through on demand, reads and writes queued behind it in arrival
// order, zero-copy loans, whole-page write-back and removal on eviction or size change.
#include <cstring>
#include <vector>

#include "flow/actor/Actor.h"
#include "flow/actor/Assert.h"
#include "flow/knobs/FlowKnobs.h"
#include "flow/actor/GenericActors.h"
#include "flow/net/Network.h"
#include "flow/util/Optional.h"
#include "flow/trace/Trace.h"
#include "flow/actor/WaitForAll.h"
#include "qvnrpc/file/AsyncFileCached.h"

namespace {

uint8_t* bytes(void* p) {
	return static_cast<uint8_t*>(p);
}

// A page served from memory completes at once unless the loop wants the caller to yield; the
// common case shares one ready future instead of making one per page.
Future<Void> yieldIfDue() {
	static const Future<Void> done = Void();
	if (!g_network->shouldYield(TaskPriority::DefaultYield)) return done;
	return yield();
}

// Ready when both are, whatever their outcome.
Future<Void> bothSettled(Future<Void> a, Future<Void> b) {
	return waitForAllReady(std::vector<Future<Void>>{std::move(a), std::move(b)});
}

// Fills the page from the underlying file. The page outlives this actor: it cannot be evicted or
// dropped while its read chain is pending.
Future<Void> readThrough(AFCPage* self) {
	ASSERT(!self->valid);
	AsyncFileCached* owner = self->owner;
	const int pageSize = owner->pageSize();
	// A zero-copy loan may move the page to a fresh buffer meanwhile; its readers keep this one.
	void* buffer = self->data;
	int amount = 0;
	if (self->pageOffset < owner->readableLength) {
		Optional<Error> err;
		try {
			Future<int> reading = owner->underlyingFile->read(buffer, pageSize, self->pageOffset);
			amount = co_await reading;
		} catch (...) {
			err = currentError();
		}
		if (err.present()) {
			self->zeroCopyRefCount = 0;
			TraceEvent("ReadThroughFailed").error(*err);
			throw *err;
		}
		if (amount < pageSize) {
			TraceEvent("ReadThroughShortRead")
			    .detail("ReadAmount", amount)
			    .detail("PageSize", pageSize)
			    .detail("PageOffset", self->pageOffset);
		}
	}
	// Bytes the file did not supply read as zeros, never as what the buffer held before.
	std::memset(bytes(buffer) + amount, 0, size_t(pageSize - amount));
	if (!self->valid) {
		if (self->data != buffer) std::memcpy(self->data, buffer, size_t(pageSize));
		self->valid = true;
	}
	co_return Void();
}

Future<Void> waitAndRead(AFCPage* self, uint8_t* destination, int length, int offset, Future<Void> prior) {
	co_await prior;
	std::memcpy(destination, bytes(self->data) + offset, size_t(length));
	co_return Void();
}

// A whole-page write needs none of the page's old bytes, so it still applies when the read before
// it failed; it waits only to keep arrival order.
Future<Void> waitAndWrite(AFCPage* self, const uint8_t* source, int length, int offset, bool fullPage,
                          Future<Void> prior) {
	try {
		co_await prior;
	} catch (...) {
		Error e = currentError();
		if (!fullPage || e.code() == error_code_operation_cancelled) throw;
	}
	std::memcpy(bytes(self->data) + offset, source, size_t(length));
	if (fullPage) self->valid = true;
	co_return Void();
}

Future<Void> writeThrough(AFCPage* self, bool wasDirty, Future<Void> reading, Future<Void> writing) {
	AsyncFileCached* owner = self->owner;
	const int pageSize = owner->pageSize();
	++self->writesInFlight;
	self->updateFlushableIndex();
	Optional<Error> err;
	try {
		// A failed earlier write-back is retried here, so its error does not block this one.
		Future<Void> prior = bothSettled(reading, writing);
		co_await prior;
		if (wasDirty && !self->valid) throw reading.isError() ? reading.getError() : internal_error();
		// A page that a size change left wholly past the end has nothing to write.
		if (wasDirty && self->pageOffset < owner->length) {
			if (Reference<IRateControl> rate = owner->attachedRateControl) {
				int ioSize = FLOW_KNOBS->FLOW_CACHEDFILE_WRITE_IO_SIZE;
				int allowance = ioSize > 0 ? (pageSize + ioSize - 1) / ioSize : 1;
				ASSERT(allowance > 0);
				Future<Void> granted = rate->waitAllowance(allowance);
				co_await granted;
			}
			int64_t end = owner->length - self->pageOffset;
			if (end < pageSize) std::memset(bytes(self->data) + end, 0, size_t(pageSize - end));
			Future<Void> written = owner->underlyingFile->write(self->data, pageSize, self->pageOffset);
			co_await written;
		}
	} catch (...) {
		err = currentError();
	}
	if (err.present()) {
		--self->writesInFlight;
		// Bytes of a page whose read failed are unknown; the writes that made them already failed.
		if (self->valid) self->dirty = true;
		self->updateFlushableIndex();
		throw *err;
	}
	// Still counted as writing, so this page is not the one evicted under our feet.
	owner->pageCache->evictIfFull();
	--self->writesInFlight;
	self->updateFlushableIndex();
	co_return Void();
}

Future<Void> dropWhenIdle(AFCPage* self) {
	// The page is going; failures of its own reads and writes were reported to their callers.
	Future<Void> idle = bothSettled(self->notReading, self->notWriting);
	co_await idle;
	Future<Void> turn = yield();
	co_await turn;
	delete self;
	co_return Void();
}

} // namespace

AFCPage::AFCPage(AsyncFileCached* owner, int64_t pageOffset)
    : EvictablePage(owner->pageCache), owner(owner), pageOffset(pageOffset), notReading(Void()), notWriting(Void()) {
	pageCache->allocate(this);
}

AFCPage::~AFCPage() {
	dirty = false;
	updateFlushableIndex();
	ASSERT_ABORT(flushableIndex == -1);
}

void AFCPage::count(int64_t AFCCounters::*counter, int64_t n) {
	owner->count(counter, n);
}

void AFCPage::startReadThroughIfIdle(bool countMerge) {
	if (notReading.isReady())
		notReading = readThrough(this);
	else if (countMerge)
		count(&AFCCounters::PageReadsMerged);
}

Future<Void> AFCPage::read(void* destination, int length, int offset) {
	if (valid) {
		count(&AFCCounters::PageReadsHit);
		if (length > 0) count(&AFCCounters::ReadBytes, length);
		std::memcpy(destination, bytes(data) + offset, size_t(length));
		return yieldIfDue();
	}
	count(&AFCCounters::PageReadsMissed);
	startReadThroughIfIdle(true);
	notReading = waitAndRead(this, bytes(destination), length, offset, notReading);
	return notReading;
}

Future<Void> AFCPage::write(const void* source, int length, int offset) {
	const bool fullPage = offset == 0 && length == pageCache->pageSize;
	if (zeroCopyRefCount > 0) {
		ASSERT(zeroCopyRefCount == 0 || fullPage);
		detachBuffer();
	}
	dirty = true;
	updateFlushableIndex();
	const auto* from = static_cast<const uint8_t*>(source);
	// A whole-page write queues behind a pending read so that the read cannot land over it.
	if (valid || (fullPage && notReading.isReady())) {
		if (!fullPage) count(&AFCCounters::PageReadsHit);
		valid = true;
		std::memcpy(bytes(data) + offset, from, size_t(length));
		return yieldIfDue();
	}
	if (!fullPage) {
		count(&AFCCounters::PageReadsMissed);
		startReadThroughIfIdle(false);
	}
	notReading = waitAndWrite(this, from, length, offset, fullPage, notReading);
	return notReading;
}

Future<Void> AFCPage::readZeroCopy() {
	++zeroCopyRefCount;
	if (valid) {
		count(&AFCCounters::PageReadsHit);
		return yieldIfDue();
	}
	count(&AFCCounters::PageReadsMissed);
	startReadThroughIfIdle(true);
	return notReading;
}

void AFCPage::releaseZeroCopy() {
	--zeroCopyRefCount;
	ASSERT(zeroCopyRefCount >= 0);
}

Future<Void> AFCPage::flush() {
	if (!dirty && notWriting.isReady()) return Void();
	ASSERT(valid || !notReading.isReady() || notReading.isError());
	const bool wasDirty = dirty;
	// Cleared before the write-back starts: a write-back that finishes at once may evict pages.
	dirty = false;
	notWriting = writeThrough(this, wasDirty, notReading, notWriting);
	updateFlushableIndex();
	return notWriting;
}

Future<Void> AFCPage::settle() {
	if (dirty) flush();
	if (!notWriting.isReady()) return notWriting;
	if (!notReading.isReady()) return notReading;
	return Void();
}

Future<Void> AFCPage::truncate() {
	if (zeroCopyRefCount > 0) detachBuffer();
	beingTruncated = true;
	// The page lies past the new end: its unwritten bytes are not wanted.
	dirty = false;
	updateFlushableIndex();
	return dropWhenIdle(this);
}

bool AFCPage::evict() {
	if (notReading.isReady() && notWriting.isReady() && !dirty && writesInFlight == 0 && zeroCopyRefCount == 0 &&
	    !beingTruncated) {
		owner->pages.erase(pageOffset);
		delete this;
		return true;
	}
	if (dirty) flush();
	return false;
}

void AFCPage::updateFlushableIndex() {
	const bool listed = dirty || writesInFlight > 0;
	std::vector<AFCPage*>& flushable = owner->flushable;
	if (listed && flushableIndex == -1) {
		flushableIndex = int32_t(flushable.size());
		flushable.push_back(this);
	} else if (!listed && flushableIndex != -1) {
		ASSERT(owner->flushable[flushableIndex] == this);
		AFCPage* last = flushable.back();
		flushable[flushableIndex] = last;
		last->flushableIndex = flushableIndex;
		flushable.pop_back();
		flushableIndex = -1;
	}
}

void AFCPage::detachBuffer() {
	owner->detachedBuffers[data] = zeroCopyRefCount;
	zeroCopyRefCount = 0;
	// The read chain is kept: a read-through in flight still fills the old buffer for its
	// readers and then copies into this one.
	data = pageCache->allocateBuffer();
}
