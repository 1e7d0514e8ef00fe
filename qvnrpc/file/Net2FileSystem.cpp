// The file system: starts the worker pool and kernel AIO, routes opens to the page cache, the
// kernel AIO file or the thread-pool file, and stacks the write checker, chaos and encrypted files.
#include "qvnrpc/file/Net2FileSystem.h"

#include "flow/actor/Assert.h"
#include "flow/knobs/FlowKnobs.h"
#include "flow/actor/GenericActors.h"
#include "flow/platform/IEventFD.h"
#include "flow/net/Network.h"
#include "qvnrpc/file/AsyncFileCached.h"
#include "qvnrpc/file/AsyncFileChaos.h"
#include "qvnrpc/file/AsyncFileEIO.h"
#include "qvnrpc/file/AsyncFileEncrypted.h"
#include "qvnrpc/file/AsyncFileKAIO.h"
#include "qvnrpc/file/AsyncFileWriteChecker.h"

Net2FileSystem::Net2FileSystem(double ioTimeout) {
	AsyncFileEIO::startPool();
	// No fallback when the kernel refuses: DISABLE_POSIX_KERNEL_AIO and OPEN_NO_AIO are the way out.
	if (!FLOW_KNOBS->DISABLE_POSIX_KERNEL_AIO && !AsyncFileKAIO::initialized())
		AsyncFileKAIO::init(Reference<IEventFD>::addRef(static_cast<IEventFD*>(g_network->getGlobal(GlobalEventFD))),
		                    ioTimeout);
}

void Net2FileSystem::newFileSystem(double ioTimeout, const std::string& fileSystemPath) {
	// No device is checked in this system.
	ASSERT(fileSystemPath.empty());
	g_network->setGlobal(GlobalFileSystem, static_cast<IAsyncFileSystem*>(new Net2FileSystem(ioTimeout)));
}

Future<Reference<IAsyncFile>> Net2FileSystem::open(const std::string& filename, int64_t flags, int64_t mode) {
	if (flags & IAsyncFile::OPEN_EXCLUSIVE) ASSERT(flags & IAsyncFile::OPEN_CREATE);
	if (!(flags & IAsyncFile::OPEN_UNCACHED)) return AsyncFileCached::open(filename, flags, mode);
	Future<Reference<IAsyncFile>> f = (flags & IAsyncFile::OPEN_UNBUFFERED) && !(flags & IAsyncFile::OPEN_NO_AIO) &&
	                                          !FLOW_KNOBS->DISABLE_POSIX_KERNEL_AIO
	                                      ? AsyncFileKAIO::open(filename, int(flags), int(mode))
	                                      : AsyncFileEIO::open(filename, int(flags), int(mode));
	// Wrapped from the inside out, so the caller meets encryption first and the back end last.
	if (FLOW_KNOBS->PAGE_WRITE_CHECKSUM_HISTORY > 0)
		f = map(f, [](Reference<IAsyncFile> file) {
			return Reference<IAsyncFile>(new AsyncFileWriteChecker(std::move(file)));
		});
	if (FLOW_KNOBS->ENABLE_CHAOS_FEATURES)
		f = map(f,
		        [](Reference<IAsyncFile> file) { return Reference<IAsyncFile>(new AsyncFileChaos(std::move(file))); });
	if (flags & IAsyncFile::OPEN_ENCRYPTED) {
		const auto mode = (flags & IAsyncFile::OPEN_READWRITE) ? AsyncFileEncrypted::Mode::APPEND_ONLY
		                                                       : AsyncFileEncrypted::Mode::READ_ONLY;
		f = map(f, [mode](Reference<IAsyncFile> file) {
			return Reference<IAsyncFile>(new AsyncFileEncrypted(std::move(file), mode));
		});
	}
	return f;
}

Future<Void> Net2FileSystem::deleteFile(const std::string& filename, bool mustBeDurable) {
	return AsyncFileEIO::deleteFile(filename, mustBeDurable);
}

Future<Void> Net2FileSystem::renameFile(const std::string& from, const std::string& to) {
	return AsyncFileEIO::renameFile(from, to);
}

Future<int64_t> Net2FileSystem::lastWriteTime(const std::string& filename) {
	return AsyncFileEIO::lastWriteTime(filename);
}
