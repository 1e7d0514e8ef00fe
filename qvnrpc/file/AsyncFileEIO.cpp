// The thread-pool file. Each operation is one pool request that owns the descriptor reference and
// the bytes the worker touches; the caller waits on it, examines the outcome on the network
// thread, and resumes at the priority it had (a zero delay), not at the delivery priority.
#include "qvnrpc/file/AsyncFileEIO.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "flow/actor/Actor.h"
#include "flow/actor/Assert.h"
#include "flow/platform/Files.h"
#include "flow/knobs/FlowKnobs.h"
#include "flow/net/Network.h"
#include "flow/platform/Path.h"
#include "flow/trace/Trace.h"

namespace {

const char* const partSuffix = ".part";

Reference<FileRequest> newRequest(Reference<FileDescriptor> fd, std::function<int64_t(FileRequest&)> work) {
	auto request = makeReference<FileRequest>();
	request->descriptor = std::move(fd);
	request->work = std::move(work);
	return request;
}

// Waits for the pool to run the request. Cancelled: the caller's priority is restored and the
// request is never delivered.
Future<Void> completion(Reference<FileRequest> request, TaskPriority priority) {
	Future<Void> done = FileWorkerPool::instance().submit(request);
	try {
		co_await done;
	} catch (...) {
		g_network->setCurrentPriority(priority);
		request->cancelled.store(true);
		throw;
	}
	co_return Void();
}

// io_error for a failed request, traced as `context`. With a record the error is kept there (the
// first one only) and nothing is returned; without one it is returned to be thrown.
Optional<Error> requestError(const char* context, int fd, const FileRequest& request, PendingIoError* record) {
	Error e = io_error();
	errno = request.error;
	TraceEvent(context).error(e).detail("Fd", fd).detail("Result", request.result).detailUnixError();
	if (!record) return e;
	if (!record->error.present()) record->error = e;
	return Optional<Error>();
}

int posixOpenFlags(int flags) {
	ASSERT(bool(flags & IAsyncFile::OPEN_READONLY) != bool(flags & IAsyncFile::OPEN_READWRITE));
	int result = O_CLOEXEC;
	if (flags & IAsyncFile::OPEN_READWRITE) result |= O_RDWR;
	if (flags & IAsyncFile::OPEN_CREATE) result |= O_CREAT;
	if (flags & IAsyncFile::OPEN_EXCLUSIVE) result |= O_EXCL;
	if (flags & IAsyncFile::OPEN_ATOMIC_WRITE_AND_CREATE) result |= O_TRUNC;
	if ((flags & IAsyncFile::OPEN_UNBUFFERED) && FLOW_KNOBS->EIO_USE_ODIRECT) result |= O_DIRECT;
	return result;
}

Future<int> readImpl(Reference<FileDescriptor> fd, void* data, int length, int64_t offset) {
	TaskPriority priority = g_network->getCurrentPriority();
	auto request = newRequest(fd, [offset](FileRequest& r) {
		return int64_t(::pread(r.descriptor->fd, r.bytes.data(), r.bytes.size(), offset));
	});
	request->bytes.resize(length);
	co_await completion(request, priority);
	Optional<Error> failure;
	if (request->result == -1)
		failure = requestError("ReadError", fd->fd, *request, nullptr);
	else
		std::memcpy(data, request->bytes.data(), size_t(request->result));
	co_await delay(0, priority);
	if (failure) throw failure.get();
	co_return int(request->result);
}

// Failures of writes and truncations go to the record, for the next sync.
Future<Void> recordedImpl(const char* context, Reference<FileRequest> request, Reference<PendingIoError> record,
                          int64_t expected) {
	TaskPriority priority = g_network->getCurrentPriority();
	co_await completion(request, priority);
	if (request->result != expected) requestError(context, request->descriptor->fd, *request, record.getPtr());
	co_await delay(0, priority);
	co_return Void();
}

Future<struct stat> statImpl(std::string filename) {
	TaskPriority priority = g_network->getCurrentPriority();
	auto request = newRequest(Reference<FileDescriptor>(),
	                          [filename](FileRequest& r) { return int64_t(::stat(filename.c_str(), &r.status)); });
	co_await completion(request, priority);
	if (request->result != 0) throw requestError("StatError", 0, *request, nullptr).get();
	co_await delay(0, priority);
	co_return request->status;
}

Future<int64_t> lastWriteTimeImpl(std::string filename) {
	Future<struct stat> status = statImpl(filename);
	struct stat s = co_await status;
	co_return int64_t(s.st_mtime);
}

Future<Reference<IAsyncFile>> openImpl(std::string filename, int flags, int mode,
                                       Reference<IAsyncFile> (*make)(Reference<FileDescriptor>, int, std::string)) {
	std::string name = filename;
	if (flags & IAsyncFile::OPEN_ATOMIC_WRITE_AND_CREATE) {
		ASSERT((flags & IAsyncFile::OPEN_CREATE) && (flags & IAsyncFile::OPEN_READWRITE) &&
		       !(flags & IAsyncFile::OPEN_EXCLUSIVE));
		name += partSuffix;
	}
	int posixFlags = posixOpenFlags(flags);
	auto request = newRequest(Reference<FileDescriptor>(), [name, posixFlags, mode](FileRequest& r) {
		int64_t fd = ::open(name.c_str(), posixFlags, mode);
		// Owned by the request until delivered, so that an open cancelled meanwhile still closes.
		if (fd >= 0) r.descriptor = Reference<FileDescriptor>(new FileDescriptor(int(fd)));
		return fd;
	});
	co_await completion(request, g_network->getCurrentPriority());
	if (request->result < 0) {
		errno = request->error;
		bool missing = request->error == ENOENT;
		Error e = missing ? file_not_found() : io_error();
		TraceEvent(missing ? SevWarn : SevWarnAlways, "FileOpenError")
		    .error(e)
		    .detailUnixError()
		    .detail("File", filename)
		    .detail("Flags", flags)
		    .detail("Mode", mode);
		throw e;
	}
	Reference<FileDescriptor> fd = request->descriptor;
	TraceEvent("AsyncFileOpened")
	    .suppressRepeatsFor(1.0)
	    .detail("Filename", filename)
	    .detail("Fd", fd->fd)
	    .detail("Flags", flags);
	if (flags & IAsyncFile::OPEN_LOCK) {
		struct flock lock {};
		lock.l_type = F_WRLCK;
		lock.l_whence = SEEK_SET;
		if (fcntl(fd->fd, F_SETLK, &lock) == -1) {
			TraceEvent(SevWarn, "UnableToLockFile").detail("Filename", filename).detailUnixError();
			// Dropping the descriptor's last reference closes it.
			throw lock_file_failure();
		}
	}
	co_return make(fd, flags, filename);
}

Future<Void> renameImpl(std::string from, std::string to) {
	TaskPriority priority = g_network->getCurrentPriority();
	auto request = newRequest(Reference<FileDescriptor>(),
	                          [from, to](FileRequest&) { return int64_t(::rename(from.c_str(), to.c_str())); });
	co_await completion(request, priority);
	bool failed = request->result == -1;
	if (failed) TraceEvent(SevError, "FileRenameError").detail("Errno", request->error);
	co_await delay(0, priority);
	if (failed) throw internal_error();
	co_return Void();
}

Future<Void> syncImpl(Reference<FileDescriptor> fd, Reference<PendingIoError> record, bool syncMetadata) {
	TaskPriority priority = g_network->getCurrentPriority();
	auto request = newRequest(fd, [syncMetadata](FileRequest& r) {
		return int64_t(syncMetadata ? ::fsync(r.descriptor->fd) : ::fdatasync(r.descriptor->fd));
	});
	co_await completion(request, priority);
	Optional<Error> failure = record->error;
	if (!failure && request->result != 0) failure = requestError("SyncError", fd->fd, *request, nullptr);
	co_await delay(0, priority);
	if (failure) throw failure.get();
	co_return Void();
}

Future<Void> fsyncParentImpl(std::string filename) {
	std::string folder = parentDirectory(filename, true, false);
	TraceEvent("FSyncParentDir").detail("Folder", folder).detail("File", filename);
	int dirFd = ::open(folder.c_str(), O_DIRECTORY | O_CLOEXEC);
	if (dirFd < 0) throw io_error();
	// Closed when the last reference goes, however the sync ends.
	Reference<FileDescriptor> dir(new FileDescriptor(dirFd));
	Future<Void> synced = AsyncFileEIO::sync_impl(dir, makeReference<PendingIoError>(), true);
	co_await synced;
	co_return Void();
}

Future<Void> atomicRenameImpl(Future<Void> synced, std::string partName, std::string finalName) {
	co_await synced;
	if (::rename(partName.c_str(), finalName.c_str()) != 0) {
		TraceEvent("AsyncFileEIORenameError").detail("Filename", finalName).detailUnixError();
		throw io_error();
	}
	Future<Void> parent = AsyncFileEIO::async_fsync_parent(finalName);
	co_await parent;
	co_return Void();
}

Future<int64_t> sizeImpl(Reference<FileDescriptor> fd) {
	TaskPriority priority = g_network->getCurrentPriority();
	auto request = newRequest(fd, [](FileRequest& r) { return int64_t(::fstat(r.descriptor->fd, &r.status)); });
	co_await completion(request, priority);
	if (request->result != 0) throw requestError("FStatError", fd->fd, *request, nullptr).get();
	co_await delay(0, priority);
	co_return int64_t(request->status.st_size);
}

} // namespace

void AsyncFileEIO::startPool() {
	FileWorkerPool::instance().setMaxParallel(FLOW_KNOBS->EIO_MAX_PARALLELISM);
}

void AsyncFileEIO::stopPool() {
	FileWorkerPool::instance().setMaxParallel(0);
}

Future<Reference<IAsyncFile>> AsyncFileEIO::open(std::string filename, int flags, int mode) {
	return openImpl(std::move(filename), flags, mode, [](Reference<FileDescriptor> fd, int flags, std::string name) {
		return Reference<IAsyncFile>(new AsyncFileEIO(std::move(fd), flags, std::move(name)));
	});
}

Future<Void> AsyncFileEIO::deleteFile(std::string filename, bool mustBeDurable) {
	::deleteFile(filename);
	if (mustBeDurable) return async_fsync_parent(filename);
	return Void();
}

Future<Void> AsyncFileEIO::renameFile(std::string from, std::string to) {
	return renameImpl(std::move(from), std::move(to));
}

Future<int64_t> AsyncFileEIO::lastWriteTime(std::string filename) {
	return lastWriteTimeImpl(std::move(filename));
}

Future<Void> AsyncFileEIO::sync_impl(Reference<FileDescriptor> fd, Reference<PendingIoError> record,
                                     bool syncMetadata) {
	return syncImpl(std::move(fd), std::move(record), syncMetadata);
}

Future<Void> AsyncFileEIO::waitAndAtomicRename(Future<Void> synced, std::string partName, std::string finalName) {
	return atomicRenameImpl(std::move(synced), std::move(partName), std::move(finalName));
}

Future<Void> AsyncFileEIO::async_fsync_parent(std::string filename) {
	return fsyncParentImpl(std::move(filename));
}

Future<int> AsyncFileEIO::read(void* data, int length, int64_t offset) {
	return readImpl(fd, data, length, offset);
}

Future<Void> AsyncFileEIO::write(const void* data, int length, int64_t offset) {
	auto request = newRequest(fd, [offset](FileRequest& r) {
		return int64_t(::pwrite(r.descriptor->fd, r.bytes.data(), r.bytes.size(), offset));
	});
	request->bytes.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + length);
	return recordedImpl("WriteError", request, pendingError, length);
}

Future<Void> AsyncFileEIO::truncate(int64_t size) {
	auto request = newRequest(fd, [size](FileRequest& r) { return int64_t(::ftruncate(r.descriptor->fd, size)); });
	return recordedImpl("TruncateError", request, pendingError, 0);
}

Future<Void> AsyncFileEIO::sync() {
	Future<Void> synced = sync_impl(fd, pendingError, false);
	if (!(flags & OPEN_ATOMIC_WRITE_AND_CREATE)) return synced;
	// Cleared before anything completes: no later sync renames again, whatever becomes of this one.
	flags &= ~OPEN_ATOMIC_WRITE_AND_CREATE;
	return waitAndAtomicRename(synced, filename + partSuffix, filename);
}

Future<int64_t> AsyncFileEIO::size() const {
	return sizeImpl(fd);
}
