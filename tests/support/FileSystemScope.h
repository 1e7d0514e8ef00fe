// FileSystemScope: makes a test's file system (a scripted one, say) the network's global file
// system, and puts the previous one back when the scope ends.
#pragma once

#include "flow/net/Network.h"
#include "flow/util/NonCopyable.h"
#include "qvnrpc/file/IAsyncFile.h"

class FileSystemScope : NonCopyable {
public:
	explicit FileSystemScope(IAsyncFileSystem* fs) : saved(g_network->getGlobal(GlobalFileSystem)) {
		g_network->setGlobal(GlobalFileSystem, fs);
	}
	~FileSystemScope() { g_network->setGlobal(GlobalFileSystem, saved); }

private:
	void* saved;
};
