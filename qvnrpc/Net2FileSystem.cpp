// The file system: starts the worker pool and kernel AIO, and routes opens to the page cache, the
// kernel AIO file or the thread-pool file.
#include "qvnrpc/Net2FileSystem.h"

#include "flow/Assert.h"
#include "flow/FlowKnobs.h"
#include "flow/IEventFD.h"
#include "flow/Network.h"
#include "qvnrpc/AsyncFileCached.h"
#include "qvnrpc/AsyncFileEIO.h"
#include "qvnrpc/AsyncFileKAIO.h"

Net2FileSystem::Net2FileSystem() {
	AsyncFileEIO::startPool();
	// No fallback when the kernel refuses: DISABLE_POSIX_KERNEL_AIO and OPEN_NO_AIO are the way out.
	if (!FLOW_KNOBS->DISABLE_POSIX_KERNEL_AIO && !AsyncFileKAIO::initialized())
		AsyncFileKAIO::init(Reference<IEventFD>::addRef(static_cast<IEventFD*>(g_network->getGlobal(GlobalEventFD))));
}

void Net2FileSystem::newFileSystem(double ioTimeout, const std::string& fileSystemPath) {
	// Requests never time out and no device is checked in this system.
	ASSERT(ioTimeout == 0.0 && fileSystemPath.empty());
	g_network->setGlobal(GlobalFileSystem, static_cast<IAsyncFileSystem*>(new Net2FileSystem()));
}

Future<Reference<IAsyncFile>> Net2FileSystem::open(const std::string& filename, int64_t flags, int64_t mode) {
	if (flags & IAsyncFile::OPEN_EXCLUSIVE)
		ASSERT(flags & IAsyncFile::OPEN_CREATE);
	if (!(flags & IAsyncFile::OPEN_UNCACHED))
		return AsyncFileCached::open(filename, flags, mode);
	if ((flags & IAsyncFile::OPEN_UNBUFFERED) && !(flags & IAsyncFile::OPEN_NO_AIO) &&
	    !FLOW_KNOBS->DISABLE_POSIX_KERNEL_AIO)
		return AsyncFileKAIO::open(filename, int(flags), int(mode));
	return AsyncFileEIO::open(filename, int(flags), int(mode));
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
