// FileWorkerPool: the worker threads that run the thread-pool file's blocking system calls. The
// network thread submits requests; workers run them and hand completions back to the network
// thread at DiskIOComplete priority. A cancelled request is never delivered (and not run when no
// worker has taken it yet). Requests own everything a worker touches: the descriptor (counted),
// and the bytes read or written.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "flow/actor/Future.h"
#include "flow/util/Reference.h"
#include "flow/util/Void.h"

// An open descriptor shared by a file and its requests; closed (through the pool) once the last
// of them lets go, so that a close never races an operation in flight.
class FileDescriptor : public ThreadSafeReferenceCounted<FileDescriptor> {
public:
	explicit FileDescriptor(int fd) : fd(fd) {}
	~FileDescriptor();
	const int fd;
};

// Page-aligned storage, so that a file opened with O_DIRECT can read and write it in place.
template <class T>
struct PageAlignedAllocator {
	using value_type = T;
	static constexpr std::align_val_t alignment{4096};
	PageAlignedAllocator() = default;
	template <class U>
	PageAlignedAllocator(const PageAlignedAllocator<U>&) {}
	T* allocate(size_t n) { return static_cast<T*>(::operator new(n * sizeof(T), alignment)); }
	void deallocate(T* p, size_t) { ::operator delete(p, alignment); }
	template <class U>
	bool operator==(const PageAlignedAllocator<U>&) const {
		return true;
	}
};

struct FileRequest : ThreadSafeReferenceCounted<FileRequest> {
	// Runs on a worker: the system call's result; errno is captured after it.
	std::function<int64_t(FileRequest&)> work;
	int64_t result = -1;
	int error = 0;
	std::atomic<bool> cancelled{false};
	Reference<FileDescriptor> descriptor;
	std::vector<uint8_t, PageAlignedAllocator<uint8_t>> bytes;
	struct stat status {};
	// Network thread only: sent when the completion is delivered.
	Promise<Void> done;
};

class FileWorkerPool {
public:
	static FileWorkerPool& instance();

	// At most min(workers, 4) threads; 0 ends every worker once its current request is done.
	void setMaxParallel(int workers);
	// Network thread. Ready once a worker has run it (never, when cancelled first).
	Future<Void> submit(Reference<FileRequest> request);

private:
	FileWorkerPool() = default;
	void workerLoop();
	void deliverCompleted();

	std::mutex mutex;
	std::condition_variable work;
	std::deque<Reference<FileRequest>> pending;
	int maxWorkers = 4;
	int workers = 0;
	int idleWorkers = 0;
	std::vector<std::thread> threads;

	std::mutex completedMutex;
	std::vector<Reference<FileRequest>> completed;
};
