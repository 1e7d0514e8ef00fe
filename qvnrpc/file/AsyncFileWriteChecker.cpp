// The write checker: page records kept within the shared budget, compared on every read.
#include "qvnrpc/file/AsyncFileWriteChecker.h"

#include <algorithm>

#include "flow/actor/Actor.h"
#include "flow/actor/Assert.h"
#include "flow/util/Crc32c.h"
#include "flow/knobs/FlowKnobs.h"
#include "flow/net/Network.h"
#include "flow/util/Optional.h"
#include "flow/trace/Trace.h"

namespace {

constexpr uint32_t checksumSeed = 0xab12fd93;

// Capacity is what is charged, so vector growth beyond a request may take the budget below 0.
Optional<int64_t>& pageChecksumBudget() {
	static Optional<int64_t> budget;
	return budget;
}

} // namespace

struct AsyncFileWriteCheckerImpl {
	static Future<int> read(Reference<AsyncFileWriteChecker> self, void* data, int length, int64_t offset) {
		Future<int> reading = self->wrappedFile->read(data, length, offset);
		int n = co_await reading;
		self->updatePageChecksums(false, offset, n, static_cast<const uint8_t*>(data));
		co_return n;
	}

	static Future<Void> truncate(Reference<AsyncFileWriteChecker> self, int64_t size) {
		Future<Void> truncated = self->wrappedFile->truncate(size);
		co_await truncated;
		const size_t keep = size_t(size / AsyncFileWriteChecker::checksumPageSize);
		if (self->pageChecksums.size() > keep) self->pageChecksums.resize(keep);
		co_return Void();
	}

	static Future<Void> readZeroCopy(Reference<AsyncFileWriteChecker> self, void** data, int* length, int64_t offset) {
		Future<Void> reading = self->wrappedFile->readZeroCopy(data, length, offset);
		co_await reading;
		self->updatePageChecksums(false, offset, *length, static_cast<const uint8_t*>(*data));
		co_return Void();
	}
};

AsyncFileWriteChecker::AsyncFileWriteChecker(Reference<IAsyncFile> wrappedFile) : wrappedFile(std::move(wrappedFile)) {
	if (!pageChecksumBudget().present()) pageChecksumBudget() = int64_t(FLOW_KNOBS->PAGE_WRITE_CHECKSUM_HISTORY);
}

AsyncFileWriteChecker::~AsyncFileWriteChecker() {
	// The constructor gave the budget its value.
	pageChecksumBudget() = pageChecksumBudget().get() + int64_t(pageChecksums.capacity());
}

int64_t AsyncFileWriteChecker::remainingBudget() {
	return pageChecksumBudget().orDefault(FLOW_KNOBS->PAGE_WRITE_CHECKSUM_HISTORY);
}

Future<int> AsyncFileWriteChecker::read(void* data, int length, int64_t offset) {
	return AsyncFileWriteCheckerImpl::read(Reference<AsyncFileWriteChecker>::addRef(this), data, length, offset);
}

Future<Void> AsyncFileWriteChecker::write(const void* data, int length, int64_t offset) {
	updatePageChecksums(true, offset, length, static_cast<const uint8_t*>(data));
	return wrappedFile->write(data, length, offset);
}

Future<Void> AsyncFileWriteChecker::truncate(int64_t size) {
	return AsyncFileWriteCheckerImpl::truncate(Reference<AsyncFileWriteChecker>::addRef(this), size);
}

Future<Void> AsyncFileWriteChecker::readZeroCopy(void** data, int* length, int64_t offset) {
	return AsyncFileWriteCheckerImpl::readZeroCopy(Reference<AsyncFileWriteChecker>::addRef(this), data, length,
	                                               offset);
}

void AsyncFileWriteChecker::updatePageChecksums(bool isWrite, int64_t offset, int length, const uint8_t* data) {
	constexpr int64_t pageSize = checksumPageSize;
	int64_t page = offset / pageSize;
	if (offset % pageSize != 0) {
		++page;
		data += pageSize - offset % pageSize;
	}
	int64_t pageEnd = (offset + length) / pageSize;
	if (int64_t(pageChecksums.size()) < pageEnd) {
		Optional<int64_t>& budget = pageChecksumBudget();
		ASSERT(budget.present());
		if (budget.get() <= 0) {
			pageEnd = int64_t(pageChecksums.size());
		} else {
			const int64_t grow = std::min(pageEnd - int64_t(pageChecksums.size()), budget.get());
			const size_t capacityBefore = pageChecksums.capacity();
			pageChecksums.resize(pageChecksums.size() + size_t(grow));
			budget = budget.get() - int64_t(pageChecksums.capacity() - capacityBefore);
			pageEnd = int64_t(pageChecksums.size());
		}
	}
	for (int64_t p = page; p < pageEnd; ++p, data += pageSize) {
		const uint32_t crc = crc32c(checksumSeed, data, size_t(pageSize));
		PageChecksumEntry& entry = pageChecksums[size_t(p)];
		if (isWrite) {
			entry = {crc, uint32_t(int64_t(now()))};
		} else if (entry.checksum != 0 && entry.checksum != crc) {
			TraceEvent(SevError, "AsyncFileLostWriteDetected")
			    .error(checksum_failed())
			    .detail("Filename", wrappedFile->getFilename())
			    .detail("PageNumber", p)
			    .detail("ChecksumOfPage", crc)
			    .detail("ChecksumHistory", entry.checksum)
			    .detail("LastWriteTime", entry.lastWriteTime);
			// Reported once until the page is written again.
			entry.checksum = 0;
		}
	}
}
