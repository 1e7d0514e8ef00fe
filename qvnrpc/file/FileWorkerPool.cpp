// The file worker pool. Workers start as requests arrive, up to the limit. A finished request goes
// to the completed list; the worker that finds the list empty asks the network thread to drain
// it, so one hand-over carries every completion that piles up meanwhile. Requests are always
// released on the network thread, which owns their promises.
#include "qvnrpc/file/FileWorkerPool.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "flow/actor/Actor.h"
#include "flow/net/Network.h"
#include "flow/platform/ThreadHelper.h"
#include "flow/trace/Trace.h"

namespace {

// The pool never runs more workers than this, whatever the knob says.
constexpr int poolCeiling = 4;

// Nobody waits for a close: it reports its own outcome.
Uncancellable reportClose(Future<Void> closed, Reference<FileRequest> request, int fd) {
	co_await closed;
	if (request->result != 0) {
		errno = request->error;
		TraceEvent("CloseError").error(io_error()).detail("Fd", fd).detail("Result", request->result).detailUnixError();
	} else {
		TraceEvent("AsyncFileClosed").suppressRepeatsFor(1.0).detail("Fd", fd);
	}
}

} // namespace

FileDescriptor::~FileDescriptor() {
	auto request = makeReference<FileRequest>();
	int closing = fd;
	request->work = [closing](FileRequest&) { return int64_t(::close(closing)); };
	reportClose(FileWorkerPool::instance().submit(request), request, fd);
}

FileWorkerPool& FileWorkerPool::instance() {
	// Never destroyed: workers may still wait on it at exit.
	static FileWorkerPool* pool = new FileWorkerPool();
	return *pool;
}

void FileWorkerPool::setMaxParallel(int limit) {
	std::vector<std::thread> ending;
	{
		std::lock_guard lock(mutex);
		maxWorkers = std::min(limit, poolCeiling);
		if (maxWorkers == 0) ending.swap(threads);
	}
	work.notify_all();
	for (std::thread& t : ending)
		t.join();
}

Future<Void> FileWorkerPool::submit(Reference<FileRequest> request) {
	Future<Void> done = request->done.getFuture();
	{
		std::lock_guard lock(mutex);
		pending.push_back(request);
		if (idleWorkers == 0 && workers < maxWorkers) {
			++workers;
			threads.emplace_back([this] { workerLoop(); });
		}
	}
	work.notify_one();
	return done;
}

void FileWorkerPool::workerLoop() {
	std::unique_lock lock(mutex);
	while (true) {
		++idleWorkers;
		work.wait(lock, [this] { return !pending.empty() || workers > maxWorkers; });
		--idleWorkers;
		if (workers > maxWorkers) {
			--workers;
			return;
		}
		Reference<FileRequest> request = std::move(pending.front());
		pending.pop_front();
		lock.unlock();

		if (!request->cancelled.load()) {
			request->result = request->work(*request);
			request->error = errno;
		}
		bool first;
		{
			std::lock_guard completedLock(completedMutex);
			first = completed.empty();
			completed.push_back(std::move(request));
		}
		if (first) onMainThreadVoid([this] { deliverCompleted(); }, TaskPriority::DiskIOComplete);
		lock.lock();
	}
}

void FileWorkerPool::deliverCompleted() {
	std::vector<Reference<FileRequest>> finished;
	{
		std::lock_guard lock(completedMutex);
		finished.swap(completed);
	}
	for (Reference<FileRequest>& request : finished)
		if (!request->cancelled.load()) request->done.send(Void());
}
