// The stepwise delete: open, delete the name, then truncate, sync and pause until nothing is left.
#include "qvnrpc/file/IncrementalDelete.h"

#include <utility>

#include "flow/actor/Actor.h"
#include "flow/platform/Files.h"
#include "flow/knobs/FlowKnobs.h"
#include "flow/actor/GenericActors.h"
#include "flow/net/Network.h"
#include "qvnrpc/file/IAsyncFile.h"

Future<Void> incrementalDeleteFile(std::string filename, bool mustBeDurable) {
	return uncancellable(incrementalDeleteHelper(std::move(filename), mustBeDurable,
	                                             FLOW_KNOBS->INCREMENTAL_DELETE_TRUNCATE_AMOUNT,
	                                             FLOW_KNOBS->INCREMENTAL_DELETE_INTERVAL));
}

Future<Void> incrementalDeleteHelper(std::string filename, bool mustBeDurable, int64_t stepBytes, double stepInterval) {
	const bool existedAtCall = fileExists(filename);
	Reference<IAsyncFile> file;
	int64_t remainingBytes = 0;
	if (existedAtCall) {
		// Straight to the file: no page cache between the truncations and the disk.
		Future<Reference<IAsyncFile>> opening = IAsyncFileSystem::filesystem()->open(
		    filename, IAsyncFile::OPEN_READWRITE | IAsyncFile::OPEN_UNBUFFERED | IAsyncFile::OPEN_UNCACHED, 0);
		file = co_await opening;
		Future<int64_t> sizing = file->size();
		remainingBytes = co_await sizing;
	}
	Future<Void> deleted = IAsyncFileSystem::filesystem()->deleteFile(filename, mustBeDurable);
	co_await deleted;
	while (existedAtCall && remainingBytes > 0) {
		Future<Void> truncated = file->truncate(remainingBytes);
		co_await truncated;
		Future<Void> synced = file->sync();
		co_await synced;
		Future<Void> pause = delay(stepInterval, TaskPriority::DefaultDelay);
		co_await pause;
		remainingBytes -= stepBytes;
	}
	co_return Void();
}
