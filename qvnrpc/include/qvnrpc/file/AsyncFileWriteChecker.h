// AsyncFileWriteChecker: wraps a file and detects lost writes. Every whole 4096-byte page written
// records its CRC-32C and time; every whole page read back is compared with the record, and a
// mismatch traces "AsyncFileLostWriteDetected" (the data still passes through). The records of all
// checkers share a budget of PAGE_WRITE_CHECKSUM_HISTORY entries. Network thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qvnrpc/file/IAsyncFile.h"

class AsyncFileWriteChecker final : public IAsyncFile, public ThreadUnsafeReferenceCounted<AsyncFileWriteChecker> {
public:
	static constexpr int checksumPageSize = 4096;

	explicit AsyncFileWriteChecker(Reference<IAsyncFile> wrappedFile);
	~AsyncFileWriteChecker() override;

	// Entries all checkers may still take (set from the knob by the first checker).
	static int64_t remainingBudget();

	const Reference<IAsyncFile>& getWrappedFile() const { return wrappedFile; }

	void addReference() override { ThreadUnsafeReferenceCounted<AsyncFileWriteChecker>::addReference(); }
	void releaseReference() override { ThreadUnsafeReferenceCounted<AsyncFileWriteChecker>::releaseReference(); }

	Future<int> read(void* data, int length, int64_t offset) override;
	// Records the pages before the wrapped write is issued.
	Future<Void> write(const void* data, int length, int64_t offset) override;
	// Forgets the pages from size / 4096 on once the wrapped truncate succeeds.
	Future<Void> truncate(int64_t size) override;
	Future<Void> sync() override { return wrappedFile->sync(); }
	Future<Void> flush() override { return wrappedFile->flush(); }
	Future<int64_t> size() const override { return wrappedFile->size(); }
	std::string getFilename() const override { return wrappedFile->getFilename(); }
	Future<Void> readZeroCopy(void** data, int* length, int64_t offset) override;
	void releaseZeroCopy(void* data, int length, int64_t offset) override {
		wrappedFile->releaseZeroCopy(data, length, offset);
	}
	int64_t debugDescriptor() const override { return wrappedFile->debugDescriptor(); }

private:
	friend struct AsyncFileWriteCheckerImpl;
	struct PageChecksumEntry {
		uint32_t checksum = 0; // 0: no record
		uint32_t lastWriteTime = 0;
	};

	// Records (write) or compares (read) the whole pages inside [offset, offset + length).
	void updatePageChecksums(bool isWrite, int64_t offset, int length, const uint8_t* data);

	Reference<IAsyncFile> wrappedFile;
	std::vector<PageChecksumEntry> pageChecksums;
};
