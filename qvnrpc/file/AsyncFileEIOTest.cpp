// The thread-pool file on a scratch directory: atomic creation renamed once at the first sync,
// sticky write errors, whole-file locks seen from another process, open failures, callers
// resuming at their own priority, and direct I/O from and into unaligned caller buffers.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "flow/actor/Actor.h"
#include "flow/platform/Files.h"
#include "flow/net/Network.h"
#include "flow/knobs/ScopedFlowKnob.h"
#include "flow/actor/UnitTest.h"
#include "qvnrpc/file/AsyncFileEIO.h"
#include "support/ChildProcess.h"
#include "support/ScratchDirectory.h"

namespace {

constexpr int readWriteCreate = IAsyncFile::OPEN_READWRITE | IAsyncFile::OPEN_CREATE | IAsyncFile::OPEN_UNCACHED;

std::string contents(const std::string& path) {
	int fd = ::open(path.c_str(), O_RDONLY);
	ASSERT(fd >= 0);
	std::string text(4096, '\0');
	ssize_t n = ::read(fd, text.data(), text.size());
	::close(fd);
	text.resize(n > 0 ? size_t(n) : 0);
	return text;
}

Future<int> errorCodeOf(Future<Void> f) {
	try {
		co_await f;
	} catch (const Error& e) {
		co_return e.code();
	}
	co_return 0;
}

Future<int> openErrorCode(std::string name, int flags) {
	try {
		Future<Reference<IAsyncFile>> opened = AsyncFileEIO::open(name, flags, 0644);
		co_await opened;
	} catch (const Error& e) {
		co_return e.code();
	}
	co_return 0;
}

} // namespace

TEST_CASE("/qvnrpc/AsyncFileEIO/atomicCreate") {
	AsyncFileEIO::startPool();
	ScratchDirectory dir;
	std::string name = dir / "backup.dat";
	Future<Reference<IAsyncFile>> opened =
	    AsyncFileEIO::open(name, readWriteCreate | IAsyncFile::OPEN_ATOMIC_WRITE_AND_CREATE, 0644);
	Reference<IAsyncFile> file = co_await opened;
	ASSERT(file->getFilename() == name);
	ASSERT(fileExists(name + ".part") && !fileExists(name));

	Future<Void> written = file->write("hello", 5, 0);
	co_await written;
	Future<Void> synced = file->sync();
	co_await synced;
	ASSERT(contents(name) == "hello" && !fileExists(name + ".part"));

	// Later syncs do not rename again: a new .part file stays where it is.
	{
		int fd = ::open((name + ".part").c_str(), O_CREAT | O_WRONLY, 0644);
		::close(fd);
	}
	Future<Void> again = file->sync();
	co_await again;
	ASSERT(fileExists(name + ".part") && contents(name) == "hello");
	co_return Void();
}

TEST_CASE("/qvnrpc/AsyncFileEIO/stickyWriteError") {
	AsyncFileEIO::startPool();
	ScratchDirectory dir;
	std::string name = dir / "readonly.dat";
	{
		int fd = ::open(name.c_str(), O_CREAT | O_WRONLY, 0644);
		::close(fd);
	}
	Future<Reference<IAsyncFile>> opened =
	    AsyncFileEIO::open(name, IAsyncFile::OPEN_READONLY | IAsyncFile::OPEN_UNCACHED, 0);
	Reference<IAsyncFile> file = co_await opened;
	// The failed write itself succeeds; every later sync reports it.
	Future<Void> written = file->write("x", 1, 0);
	co_await written;
	for (int i = 0; i < 2; ++i) {
		int code = co_await errorCodeOf(file->sync());
		ASSERT_EQ(code, error_code_io_error);
	}
	// Reads still work: the end of the file is not an error.
	char buffer[8];
	Future<int> read = file->read(buffer, 8, 0);
	int n = co_await read;
	ASSERT_EQ(n, 0);
	Future<int64_t> size = file->size();
	int64_t bytes = co_await size;
	ASSERT_EQ(bytes, 0);
	co_return Void();
}

TEST_CASE("/qvnrpc/AsyncFileEIO/openFailures") {
	AsyncFileEIO::startPool();
	ScratchDirectory dir;
	struct Case {
		int flags;
		int expected;
	};
	const Case cases[] = {
	    {IAsyncFile::OPEN_READWRITE, error_code_file_not_found},
	    {IAsyncFile::OPEN_READONLY | IAsyncFile::OPEN_READWRITE, error_code_internal_error},
	    {IAsyncFile::OPEN_CREATE, error_code_internal_error},
	    {readWriteCreate | IAsyncFile::OPEN_ATOMIC_WRITE_AND_CREATE | IAsyncFile::OPEN_EXCLUSIVE,
	     error_code_internal_error},
	    {IAsyncFile::OPEN_READWRITE | IAsyncFile::OPEN_ATOMIC_WRITE_AND_CREATE, error_code_internal_error},
	};
	for (const Case& c : cases) {
		int code = co_await openErrorCode(dir / "missing.dat", c.flags);
		ASSERT_EQ(code, c.expected);
	}
	co_return Void();
}

TEST_CASE("/qvnrpc/AsyncFileEIO/lockSeenByAnotherProcess") {
	AsyncFileEIO::startPool();
	ScratchDirectory dir;
	std::string name = dir / "locked.dat";
	Future<Reference<IAsyncFile>> opened = AsyncFileEIO::open(name, readWriteCreate | IAsyncFile::OPEN_LOCK, 0644);
	Reference<IAsyncFile> file = co_await opened;
	ChildOutcome other = runInChildProcess([name] {
		int fd = ::open(name.c_str(), O_RDWR);
		struct flock lock {};
		lock.l_type = F_WRLCK;
		lock.l_whence = SEEK_SET;
		_exit(fcntl(fd, F_SETLK, &lock) == -1 ? 0 : 1);
	});
	ASSERT(other.exited && other.exitCode == 0);
	co_return Void();
}

TEST_CASE("/qvnrpc/AsyncFileEIO/resumesAtCallerPriority") {
	AsyncFileEIO::startPool();
	ScratchDirectory dir;
	Future<Reference<IAsyncFile>> opened = AsyncFileEIO::open(dir / "p.dat", readWriteCreate, 0644);
	Reference<IAsyncFile> file = co_await opened;
	Future<Void> at5000 = delay(0, TaskPriority(5000));
	co_await at5000;
	Future<Void> written = file->write("abc", 3, 0);
	co_await written;
	ASSERT(g_network->getCurrentPriority() == TaskPriority(5000));
	char buffer[3];
	Future<int> read = file->read(buffer, 3, 0);
	int n = co_await read;
	ASSERT(n == 3 && std::memcmp(buffer, "abc", 3) == 0);
	ASSERT(g_network->getCurrentPriority() == TaskPriority(5000));
	co_return Void();
}

TEST_CASE("/qvnrpc/AsyncFileEIO/cancelledRead") {
	AsyncFileEIO::startPool();
	ScratchDirectory dir;
	Future<Reference<IAsyncFile>> opened = AsyncFileEIO::open(dir / "c.dat", readWriteCreate, 0644);
	Reference<IAsyncFile> file = co_await opened;
	Future<Void> written = file->write("abc", 3, 0);
	co_await written;
	Future<Void> at5000 = delay(0, TaskPriority(5000));
	co_await at5000;
	char buffer[3] = {'z', 'z', 'z'};
	{
		Future<int> read = file->read(buffer, 3, 0);
		g_network->setCurrentPriority(TaskPriority(6000));
	} // dropped: cancelled
	ASSERT(g_network->getCurrentPriority() == TaskPriority(5000));
	// The worker may still run the read, but its bytes never reach the caller's buffer.
	Future<Void> later = delay(0.1);
	co_await later;
	ASSERT(buffer[0] == 'z' && buffer[1] == 'z' && buffer[2] == 'z');
	co_return Void();
}

TEST_CASE("/qvnrpc/AsyncFileEIO/directIOUnalignedBuffers") {
	AsyncFileEIO::startPool();
	ScratchDirectory dir;
	std::string name = dir / "direct.dat";
	{
		int probe = ::open(name.c_str(), O_CREAT | O_RDWR | O_DIRECT, 0644);
		if (probe < 0 && errno == EINVAL) TEST_SKIP("the scratch directory's file system refuses O_DIRECT");
		ASSERT(probe >= 0);
		::close(probe);
	}
	ScopedFlowKnob<int> direct(&FlowKnobs::EIO_USE_ODIRECT, 1);
	Future<Reference<IAsyncFile>> opened =
	    AsyncFileEIO::open(name, readWriteCreate | IAsyncFile::OPEN_UNBUFFERED, 0644);
	Reference<IAsyncFile> file = co_await opened;
	ASSERT(::fcntl(int(file->debugDescriptor()), F_GETFL) & O_DIRECT);

	// Caller buffers one byte past an aligned start: the kernel would refuse them with EINVAL.
	constexpr int length = 8192;
	std::vector<char> source(length + 1), destination(length + 1, 0);
	for (int i = 0; i < length; ++i)
		source[i + 1] = char('a' + i % 26);
	Future<Void> written = file->write(source.data() + 1, length, 4096);
	co_await written;
	Future<Void> synced = file->sync();
	co_await synced;
	Future<int> read = file->read(destination.data() + 1, length, 4096);
	int n = co_await read;
	ASSERT_EQ(n, length);
	ASSERT(std::memcmp(source.data() + 1, destination.data() + 1, length) == 0);
	co_return Void();
}
