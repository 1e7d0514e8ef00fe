// End-to-end file tests through the process's file system and the page cache on real files: zero
// fill, incremental delete, rename, and reading a file grown by truncate. Each test works in a
// private directory of its own, so runs in parallel never share a name.
#include <cstring>
#include <string>
#include <vector>

#include "flow/actor/Actor.h"
#include "flow/actor/DeterministicRandom.h"
#include "flow/platform/DirectoryListing.h"
#include "flow/platform/Files.h"
#include "flow/platform/Path.h"
#include "flow/actor/UnitTest.h"
#include "qvnrpc/file/AsyncFileCached.h"
#include "qvnrpc/file/IncrementalDelete.h"
#include "qvnrpc/file/Net2FileSystem.h"
#include "qvnrpc/file/ZeroRange.h"
#include "support/ScratchDirectory.h"

namespace {

constexpr int64_t createFlags =
    IAsyncFile::OPEN_ATOMIC_WRITE_AND_CREATE | IAsyncFile::OPEN_CREATE | IAsyncFile::OPEN_READWRITE;

// The process's file system; cached opens go to the page cache.
IAsyncFileSystem* fileSystem() {
	if (!IAsyncFileSystem::filesystem()) Net2FileSystem::newFileSystem();
	return IAsyncFileSystem::filesystem();
}

Future<Reference<IAsyncFile>> createAndSync(std::string name, int64_t mode) {
	Future<Reference<IAsyncFile>> opening = fileSystem()->open(name, createFlags, mode);
	Reference<IAsyncFile> file = co_await opening;
	Future<Void> synced = file->sync();
	co_await synced;
	co_return file;
}

} // namespace

TEST_CASE("/fileio/zero") {
	ScratchDirectory dir;
	const std::string name = dir / "__ZEROJUNK__";
	Future<Reference<IAsyncFile>> created = createAndSync(name, 0600);
	Reference<IAsyncFile> file = co_await created;
	Future<Void> zeroed = file->zeroRange(0, ONE_MEGABYTE);
	co_await zeroed;
	Future<int64_t> sizing = file->size();
	int64_t size = co_await sizing;
	ASSERT(ONE_MEGABYTE == size);
	Future<Void> filled = zeroRangeHelper(file, 0, ONE_MEGABYTE, 255);
	co_await filled;
	zeroed = file->zeroRange(0, ONE_MEGABYTE);
	co_await zeroed;
	std::vector<uint8_t> page(FOUR_KILOBYTES, 0xee);
	Future<int> reading = file->read(page.data(), FOUR_KILOBYTES, 0);
	int n = co_await reading;
	ASSERT(n == FOUR_KILOBYTES);
	for (int i = 0; i < FOUR_KILOBYTES; ++i)
		ASSERT(page[i] == 0);
	file = Reference<IAsyncFile>();
	Future<Void> deleted = fileSystem()->deleteFile(name, true);
	co_await deleted;
	co_return Void();
}

TEST_CASE("/fileio/incrementalDelete") {
	ScratchDirectory dir;
	const std::string name = dir / "__JUNK__";
	Future<Reference<IAsyncFile>> created = createAndSync(name, 0600);
	Reference<IAsyncFile> file = co_await created;
	Future<Void> grown = file->truncate(5000000000);
	co_await grown;
	file = Reference<IAsyncFile>();
	Future<Void> deleted = incrementalDeleteFile(name, true);
	co_await deleted;
	ASSERT(!fileExists(name));
	ASSERT(findFiles(dir.path(), "").empty());
	co_return Void();
}

TEST_CASE("/fileio/rename") {
	ScratchDirectory dir;
	const std::string filename = dir / ("__JUNK__." + deterministicRandom()->randomUID().toString());
	const std::string renamed = dir / ("__RENAMED_JUNK__." + deterministicRandom()->randomUID().toString());
	const int64_t size = 100000000;
	std::vector<char> data(4096, '\0'), readData(4096, '\0');
	Future<Reference<IAsyncFile>> created = createAndSync(filename, 0644);
	Reference<IAsyncFile> file = co_await created;
	Future<Void> grown = file->truncate(size);
	co_await grown;
	for (int i = 0; i < 16; ++i)
		data[i] = deterministicRandom()->alphaNumericChar();
	for (int64_t offset : {int64_t(0), size - 4096}) {
		Future<Void> written = file->write(data.data(), 4096, offset);
		co_await written;
	}
	Future<Void> synced = file->sync();
	co_await synced;
	file = Reference<IAsyncFile>();
	Future<Void> moved = fileSystem()->renameFile(filename, renamed);
	co_await moved;
	Future<Reference<IAsyncFile>> reopened = fileSystem()->open(renamed, IAsyncFile::OPEN_READONLY, 0);
	file = co_await reopened;
	bool renamedExists = false;
	for (const std::string& entry : findFiles(dir.path(), "")) {
		if (entry == basename(renamed)) renamedExists = true;
		ASSERT(entry != basename(filename));
	}
	ASSERT(renamedExists);
	Future<int> reading = file->read(readData.data(), 4096, 0);
	int length = co_await reading;
	ASSERT(length == 4096);
	ASSERT(std::memcmp(readData.data(), data.data(), 4096) == 0);
	file = Reference<IAsyncFile>();
	Future<Void> deleted = fileSystem()->deleteFile(renamed, true);
	co_await deleted;
	co_return Void();
}

TEST_CASE("/fileio/truncateAndRead") {
	ScratchDirectory dir;
	const std::string name = dir / "__JUNK__";
	std::vector<char> buffer(4096, '\0');
	Future<Reference<IAsyncFile>> created = createAndSync(name, 0600);
	Reference<IAsyncFile> file = co_await created;
	Future<Void> grown = file->truncate(4096);
	co_await grown;
	Future<int> reading = file->read(buffer.data(), 4096, 0);
	int length = co_await reading;
	ASSERT(length == 4096);
	for (char c : buffer)
		ASSERT(c == '\0');
	file = Reference<IAsyncFile>();
	Future<Void> deleted = incrementalDeleteFile(name, true);
	co_await deleted;
	co_return Void();
}
