// The defaults every file inherits, and the process's file system.
#include "qvnrpc/file/IAsyncFile.h"

#include "flow/actor/GenericActors.h"
#include "flow/net/Network.h"
#include "qvnrpc/file/IncrementalDelete.h"
#include "qvnrpc/file/ZeroRange.h"

Future<Void> IAsyncFile::zeroRange(int64_t offset, int64_t length) {
	addReference();
	return uncancellable(zeroRangeHelper(Reference<IAsyncFile>(this), offset, length, 0));
}

Future<Void> IAsyncFile::readZeroCopy(void**, int*, int64_t) {
	return io_error();
}

Reference<IRateControl> const& IAsyncFile::getAttachedRateControl() const {
	throw unsupported_operation();
}

void IAsyncFile::attachRateControl(Reference<IRateControl>) {
	throw unsupported_operation();
}

Future<Void> IAsyncFileSystem::incrementalDeleteFile(const std::string& filename, bool mustBeDurable) {
	return ::incrementalDeleteFile(filename, mustBeDurable);
}

IAsyncFileSystem* IAsyncFileSystem::filesystem() {
	return static_cast<IAsyncFileSystem*>(g_network->getGlobal(GlobalFileSystem));
}
