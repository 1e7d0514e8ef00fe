// AsyncFileKAIO: a file opened with O_DIRECT whose reads and writes go to the disk through Linux
// kernel AIO, without threads. Requests wait in one process-wide heap, best priority first; the
// event loop's run-cycle call submits them in batches and completions come back on the network's
// eventfd. Buffers, offsets and lengths must be multiples of 4096. Network thread only.
#pragma once

#include <cstdint>
#include <string>

#include "flow/IEventFD.h"
#include "qvnrpc/FileWorkerPool.h"
#include "qvnrpc/IAsyncFile.h"

class AsyncFileKAIO final : public IAsyncFile, public ThreadUnsafeReferenceCounted<AsyncFileKAIO> {
public:
	struct IOBlock;

	// Once per process, before the event loop starts: sets up the kernel context for
	// MAX_OUTSTANDING requests (io_error and "IOSetupError" when the kernel refuses), starts the
	// completion poller on eventFd and installs launch as the loop's run-cycle function.
	static void init(Reference<IEventFD> eventFd);
	static bool initialized();
	// Submits the best queued requests in one batch when enough kernel slots are free.
	static void launch();
	// The system open flags: always O_DIRECT and O_CLOEXEC.
	static int openFlags(int flags);
	// Ready when it returns: every system call is made inside the call.
	static Future<Reference<IAsyncFile>> open(std::string filename, int flags, int mode);

	void addReference() override { ThreadUnsafeReferenceCounted<AsyncFileKAIO>::addReference(); }
	void releaseReference() override { ThreadUnsafeReferenceCounted<AsyncFileKAIO>::releaseReference(); }

	// Never cancelled: the buffer must outlive the transfer even when the future is dropped.
	Future<int> read(void* data, int length, int64_t offset) override;
	Future<Void> write(const void* data, int length, int64_t offset) override;
	// fallocate(FALLOC_FL_ZERO_RANGE), or zeros written through write where unsupported.
	Future<Void> zeroRange(int64_t offset, int64_t length) override;
	Future<Void> truncate(int64_t size) override;
	// A data sync on the worker pool; the first sync of an atomically created file renames it.
	Future<Void> sync() override;
	Future<int64_t> size() const override { return nextFileSize; }
	std::string getFilename() const override { return filename; }
	int64_t debugDescriptor() const override { return fd->fd; }

private:
	AsyncFileKAIO(Reference<FileDescriptor> fd, int flags, std::string filename)
	    : fd(std::move(fd)), flags(flags), filename(std::move(filename)) {}
	// Queues one transfer on the process-wide heap; misaligned requests fail an assertion.
	Future<int> enqueue(uint16_t op, const void* data, int length, int64_t offset);

	Reference<FileDescriptor> fd;
	int flags;
	// The size on disk as last set, and the size once every queued write is done.
	int64_t lastFileSize = 0;
	int64_t nextFileSize = 0;
	std::string filename;
};
