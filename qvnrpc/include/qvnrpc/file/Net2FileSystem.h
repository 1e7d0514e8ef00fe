// Net2FileSystem: the process's real file system (network global GlobalFileSystem). Opens go to
// the page cache unless OPEN_UNCACHED is given; uncached opens get the kernel AIO file when
// unbuffered (unless OPEN_NO_AIO or DISABLE_POSIX_KERNEL_AIO), else the thread-pool file, wrapped
// (caller inward) in the encrypted file (OPEN_ENCRYPTED), the chaos file (ENABLE_CHAOS_FEATURES) and
// the write checker (PAGE_WRITE_CHECKSUM_HISTORY > 0).
#pragma once

#include <cstdint>
#include <string>

#include "qvnrpc/file/IAsyncFile.h"

class Net2FileSystem final : public IAsyncFileSystem {
public:
	// Makes the file system and publishes it as network global GlobalFileSystem, which owns it.
	// Call before the event loop runs: the loop reads kernel AIO's run-cycle function at its start.
	// Kernel AIO requests time out after ioTimeout seconds (0: never; negative: only traced).
	static void newFileSystem(double ioTimeout = 0.0, const std::string& fileSystemPath = "");

	// An open without OPEN_UNCACHED goes through the page cache (one open per file name), which
	// opens the file itself uncached and unbuffered.
	// OPEN_EXCLUSIVE without OPEN_CREATE fails an assertion in the call.
	Future<Reference<IAsyncFile>> open(const std::string& filename, int64_t flags, int64_t mode) override;
	Future<Void> deleteFile(const std::string& filename, bool mustBeDurable) override;
	Future<Void> renameFile(const std::string& from, const std::string& to) override;
	Future<int64_t> lastWriteTime(const std::string& filename) override;

private:
	explicit Net2FileSystem(double ioTimeout);
};
