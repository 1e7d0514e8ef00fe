// The defaults every file inherits, and the process's file system.
#include "qvnrpc/IAsyncFile.h"

#include "flow/Network.h"
#include "qvnrpc/ZeroRange.h"

Future<Void> IAsyncFile::zeroRange(int64_t offset, int64_t length) {
	addReference();
	return zeroRangeHelper(Reference<IAsyncFile>(this), offset, length, 0);
}

IAsyncFileSystem* IAsyncFileSystem::filesystem() {
	return static_cast<IAsyncFileSystem*>(g_network->getGlobal(GlobalFileSystem));
}
