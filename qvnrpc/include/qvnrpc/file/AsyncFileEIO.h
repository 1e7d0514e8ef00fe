// AsyncFileEIO: the file whose every blocking call runs on the file worker pool, resuming its
// caller on the network thread at the caller's own priority. Write and truncate failures are not
// reported by those calls: the file keeps the first one and every later sync fails with it.
#pragma once

#include <string>

#include "flow/actor/Error.h"
#include "flow/util/Optional.h"
#include "qvnrpc/file/FileWorkerPool.h"
#include "qvnrpc/file/IAsyncFile.h"

// The first failed write or truncate of a file, shared with its operations in flight.
struct PendingIoError : ThreadUnsafeReferenceCounted<PendingIoError> {
	Optional<Error> error;
};

class AsyncFileEIO final : public IAsyncFile, public ThreadUnsafeReferenceCounted<AsyncFileEIO> {
public:
	// The pool's worker limit: min(EIO_MAX_PARALLELISM, 4).
	static void startPool();
	// Ends every worker; registered as a stop callback of the network.
	static void stopPool();

	static Future<Reference<IAsyncFile>> open(std::string filename, int flags, int mode);
	// Deletes at once; a missing file is not an error. mustBeDurable: ready once the directory
	// is synced.
	static Future<Void> deleteFile(std::string filename, bool mustBeDurable);
	static Future<Void> renameFile(std::string from, std::string to);
	static Future<int64_t> lastWriteTime(std::string filename);
	// fdatasync (or fsync with syncMetadata); fails with the error the record holds, if any.
	static Future<Void> sync_impl(Reference<FileDescriptor> fd, Reference<PendingIoError> record, bool syncMetadata);
	// Once `synced` is ready: renames partName onto finalName and syncs its directory.
	static Future<Void> waitAndAtomicRename(Future<Void> synced, std::string partName, std::string finalName);
	// Durably syncs the directory that holds `filename`.
	static Future<Void> async_fsync_parent(std::string filename);

	void addReference() override { ThreadUnsafeReferenceCounted<AsyncFileEIO>::addReference(); }
	void releaseReference() override { ThreadUnsafeReferenceCounted<AsyncFileEIO>::releaseReference(); }

	Future<int> read(void* data, int length, int64_t offset) override;
	Future<Void> write(const void* data, int length, int64_t offset) override;
	Future<Void> truncate(int64_t size) override;
	// The first sync of an atomically created file renames it into place.
	Future<Void> sync() override;
	Future<int64_t> size() const override;
	std::string getFilename() const override { return filename; }
	int64_t debugDescriptor() const override { return fd->fd; }

private:
	AsyncFileEIO(Reference<FileDescriptor> fd, int flags, std::string filename)
	    : fd(std::move(fd)), flags(flags), filename(std::move(filename)) {}

	Reference<FileDescriptor> fd;
	int flags;
	Reference<PendingIoError> pendingError = makeReference<PendingIoError>();
	std::string filename;
};
