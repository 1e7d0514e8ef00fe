// IAsyncFile: a random-access file whose operations complete as futures on the network thread,
// and IAsyncFileSystem, through which every file is opened, deleted and renamed (network global
// GlobalFileSystem).
#pragma once

#include <cstdint>
#include <string>

#include "flow/actor/Future.h"
#include "flow/util/Reference.h"
#include "flow/util/Void.h"
#include "qvnrpc/file/IRateControl.h"

class IAsyncFile {
public:
	// Open flags, combined with |.
	enum : int64_t {
		OPEN_READONLY = 0x1,
		OPEN_READWRITE = 0x2,
		OPEN_CREATE = 0x4,
		OPEN_EXCLUSIVE = 0x10,
		OPEN_UNBUFFERED = 0x10000,
		OPEN_UNCACHED = 0x20000,
		OPEN_LOCK = 0x40000,
		OPEN_ATOMIC_WRITE_AND_CREATE = 0x80000,
		OPEN_LARGE_PAGES = 0x100000,
		OPEN_NO_AIO = 0x200000,
		// The page cache opens the file beneath it read-only.
		OPEN_UNDERLYING_READONLY = 0x400000,
		OPEN_ENCRYPTED = 0x800000,
	};

	virtual ~IAsyncFile() = default;
	virtual void addReference() = 0;
	virtual void releaseReference() = 0;

	// Bytes read; fewer than asked at the end of the file. `data` must outlive the future.
	virtual Future<int> read(void* data, int length, int64_t offset) = 0;
	// The bytes are taken at the call.
	virtual Future<Void> write(const void* data, int length, int64_t offset) = 0;
	// Zeros written through write, at most 1 MiB at a time; runs to the end even when dropped.
	virtual Future<Void> zeroRange(int64_t offset, int64_t length);
	virtual Future<Void> truncate(int64_t size) = 0;
	virtual Future<Void> sync() = 0;
	virtual Future<Void> flush() { return Void(); }
	virtual Future<int64_t> size() const = 0;
	virtual std::string getFilename() const = 0;
	// Lends a buffer holding `*length` bytes at offset until releaseZeroCopy; io_error by default.
	virtual Future<Void> readZeroCopy(void** data, int* length, int64_t offset);
	virtual void releaseZeroCopy(void* /*data*/, int /*length*/, int64_t /*offset*/) {}
	virtual int64_t debugDescriptor() const = 0;
	// The rate control pacing the file's write-backs; unsupported_operation by default.
	virtual Reference<IRateControl> const& getAttachedRateControl() const;
	virtual void attachRateControl(Reference<IRateControl> rateControl);
};

class IAsyncFileSystem {
public:
	virtual Future<Reference<IAsyncFile>> open(const std::string& filename, int64_t flags, int64_t mode) = 0;
	// A missing file is not an error. mustBeDurable: ready once the directory is synced.
	virtual Future<Void> deleteFile(const std::string& filename, bool mustBeDurable) = 0;
	virtual Future<Void> renameFile(const std::string& from, const std::string& to) = 0;
	// Deletes the name at once and gives the space back in timed truncation steps.
	virtual Future<Void> incrementalDeleteFile(const std::string& filename, bool mustBeDurable);
	// Modification time in whole seconds.
	virtual Future<int64_t> lastWriteTime(const std::string& filename) = 0;
	virtual ~IAsyncFileSystem() = default;

	// The process's file system (network global GlobalFileSystem).
	static IAsyncFileSystem* filesystem();
};
