// The kernel AIO file on a scratch directory: a write/read/truncate/sync round trip, misaligned
// requests refused at the call, and a refused io_setup reported as "IOSetupError" in a child.
// Tests skip, with the reason, where the host refuses kernel AIO or O_DIRECT.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <cstring>
#include <string>
#include <vector>

#include "flow/Actor.h"
#include "flow/ChildProcess.h"
#include "flow/Network.h"
#include "flow/ScopedFlowKnob.h"
#include "flow/ScratchDirectory.h"
#include "flow/TraceEventCapture.h"
#include "flow/UnitTest.h"
#include "qvnrpc/AsyncFileEIO.h"
#include "qvnrpc/AsyncFileKAIO.h"

namespace {

constexpr int readWriteCreate =
    IAsyncFile::OPEN_READWRITE | IAsyncFile::OPEN_CREATE | IAsyncFile::OPEN_UNCACHED | IAsyncFile::OPEN_UNBUFFERED;

using PageBuffer = std::vector<uint8_t, PageAlignedAllocator<uint8_t>>;

void startKernelAIO() {
	AsyncFileKAIO::init(Reference<IEventFD>::addRef(static_cast<IEventFD*>(g_network->getGlobal(GlobalEventFD))));
}

// Why kernel AIO cannot run here, or empty when it can.
std::string kernelAIORefusal(const ScratchDirectory& dir) {
	if (!AsyncFileKAIO::initialized()) {
		try {
			startKernelAIO();
		} catch (const Error&) {
			return "io_setup is not permitted on this host";
		}
	}
	std::string probe = dir / "probe";
	int fd = ::open(probe.c_str(), O_CREAT | O_RDWR | O_DIRECT, 0644);
	if (fd < 0) return "the scratch directory's file system refuses O_DIRECT";
	::close(fd);
	return "";
}

// The loop read its run-cycle function before the tests started, so the tests submit themselves.
template <class T>
Future<T> submitted(Future<T> request) {
	while (!request.isReady()) {
		AsyncFileKAIO::launch();
		Future<Void> turn = delay(0);
		co_await turn;
	}
	T value = co_await request;
	co_return value;
}

int errorCodeOfCall(const std::function<void()>& call) {
	try {
		call();
	} catch (const Error& e) {
		return e.code();
	}
	return 0;
}

} // namespace

TEST_CASE("/qvnrpc/AsyncFileKAIO/roundTrip") {
	AsyncFileEIO::startPool();
	ScratchDirectory dir;
	std::string refusal = kernelAIORefusal(dir);
	if (!refusal.empty()) TEST_SKIP(refusal.c_str());
	std::string name = dir / "kaio.dat";
	Future<Reference<IAsyncFile>> opened = AsyncFileKAIO::open(name, readWriteCreate, 0644);
	Reference<IAsyncFile> file = co_await opened;

	PageBuffer out(8192), in(12288, 0xEE);
	for (size_t i = 0; i < out.size(); ++i)
		out[i] = uint8_t(i * 7 + 1);
	Future<Void> written = file->write(out.data(), int(out.size()), 4096);
	// The size counts queued writes at once.
	Future<int64_t> queuedSize = file->size();
	ASSERT_EQ(co_await queuedSize, 12288);
	co_await submitted(written);
	Future<Void> synced = file->sync();
	co_await synced;
	struct stat s {};
	ASSERT(::stat(name.c_str(), &s) == 0 && s.st_size == 12288);

	// The hole before the write reads back as zeros.
	int n = co_await submitted(file->read(in.data(), int(in.size()), 0));
	ASSERT_EQ(n, 12288);
	ASSERT(std::all_of(in.begin(), in.begin() + 4096, [](uint8_t b) { return b == 0; }));
	ASSERT(std::memcmp(in.data() + 4096, out.data(), out.size()) == 0);

	// Shrinking: a read past the new end comes back short.
	Future<Void> truncated = file->truncate(4096 * 2);
	co_await truncated;
	Future<int64_t> shrunk = file->size();
	ASSERT_EQ(co_await shrunk, 8192);
	n = co_await submitted(file->read(in.data(), int(in.size()), 0));
	ASSERT_EQ(n, 8192);
	ASSERT(std::memcmp(in.data() + 4096, out.data(), 4096) == 0);
	co_return Void();
}

TEST_CASE("/qvnrpc/AsyncFileKAIO/misalignedRefused") {
	AsyncFileEIO::startPool();
	ScratchDirectory dir;
	std::string refusal = kernelAIORefusal(dir);
	if (!refusal.empty()) TEST_SKIP(refusal.c_str());
	Future<Reference<IAsyncFile>> opened = AsyncFileKAIO::open(dir / "m.dat", readWriteCreate, 0644);
	Reference<IAsyncFile> file = co_await opened;
	PageBuffer buffer(8192);
	struct Case {
		size_t bufferOffset;
		int length;
		int64_t offset;
	};
	const Case cases[] = {{1, 4096, 0}, {0, 4095, 0}, {0, 4096, 512}};
	for (const Case& c : cases) {
		uint8_t* at = buffer.data() + c.bufferOffset;
		ASSERT_EQ(errorCodeOfCall([&] { (void)file->write(at, c.length, c.offset); }), error_code_internal_error);
		ASSERT_EQ(errorCodeOfCall([&] { (void)file->read(at, c.length, c.offset); }), error_code_internal_error);
	}
	// Nothing was queued and the size did not move.
	Future<int64_t> size = file->size();
	ASSERT_EQ(co_await size, 0);
	co_return Void();
}

TEST_CASE("/qvnrpc/AsyncFileKAIO/ioSetupError") {
	ChildOutcome child = runInChildProcess([] {
		// More concurrent requests than the kernel grants any process.
		ScopedFlowKnob<int> huge(&FlowKnobs::MAX_OUTSTANDING, 1 << 30);
		TraceEventCapture capture;
		int code = errorCodeOfCall(startKernelAIO);
		_exit(code == error_code_io_error && capture.eventsOfType("IOSetupError").size() == 1 ? 0 : 1);
	});
	ASSERT(child.exited && child.exitCode == 0);
	co_return Void();
}
