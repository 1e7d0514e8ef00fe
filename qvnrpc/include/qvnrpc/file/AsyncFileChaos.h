// AsyncFileChaos: wraps a storage data file (name with "storage-", without "sqlite-wal") and
// injects the disk faults armed in DiskFailureInjection: a delay before reads, writes, truncates,
// syncs and sizes, and one flipped bit in a share of the writes ("CorruptedBlock" names the
// 4096-byte block). Other files, or no armed record, only pass through. Network thread only.
#pragma once

#include <cstdint>
#include <string>

#include "qvnrpc/file/IAsyncFile.h"

class AsyncFileChaos final : public IAsyncFile, public ThreadUnsafeReferenceCounted<AsyncFileChaos> {
public:
	explicit AsyncFileChaos(Reference<IAsyncFile> file);

	bool isEnabled() const { return enabled; }

	const Reference<IAsyncFile>& getWrappedFile() const { return file; }

	void addReference() override { ThreadUnsafeReferenceCounted<AsyncFileChaos>::addReference(); }
	void releaseReference() override { ThreadUnsafeReferenceCounted<AsyncFileChaos>::releaseReference(); }

	Future<int> read(void* data, int length, int64_t offset) override;
	// Always one turn of the loop at the delay priority, even without a delay.
	Future<Void> write(const void* data, int length, int64_t offset) override;
	Future<Void> truncate(int64_t size) override;
	Future<Void> sync() override;
	Future<int64_t> size() const override;
	std::string getFilename() const override { return file->getFilename(); }
	int64_t debugDescriptor() const override { return file->debugDescriptor(); }

private:
	// The injected delay for one operation now; a non-zero one is counted.
	double injectedDelay() const;

	Reference<IAsyncFile> file;
	bool enabled;
};
