// Threads, descriptors, shared libraries and file facts on Linux.
#include "flow/platform/Threads.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <string>

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "flow/platform/Path.h"
#include "flow/trace/Trace.h"

namespace {

// Linux keeps at most 15 bytes of a thread's name.
constexpr size_t maxThreadNameLength = 15;

struct ThreadStart {
	ThreadEntry entry;
	void* argument;
	std::string name;
};

// The thread names itself before its entry runs, so that the entry always sees its name: named
// from the starting thread instead, it could run a while under the starter's name.
void* namedThreadMain(void* start) {
	std::unique_ptr<ThreadStart> own(static_cast<ThreadStart*>(start));
	if (!own->name.empty()) {
		if (int result = pthread_setname_np(pthread_self(), own->name.c_str()); result != 0) {
			errno = result;
			TraceEvent(SevWarn, "PthreadSetNameNp")
			    .detail("Name", own->name)
			    .detail("ReturnCode", result)
			    .detailUnixError();
		}
	}
	return own->entry(own->argument);
}

} // namespace

ThreadHandle startThread(ThreadEntry entry, void* argument, int stackSize, const char* name) {
	if (name && std::strlen(name) > maxThreadNameLength) {
		errno = ERANGE;
		TraceEvent(SevError, "PthreadSetNameNp").detail("Name", name).detail("ReturnCode", ERANGE).detailUnixError();
		throw platform_error();
	}
	pthread_attr_t attributes;
	pthread_attr_init(&attributes);
	if (stackSize != 0 && pthread_attr_setstacksize(&attributes, size_t(stackSize)) != 0)
		TraceEvent(SevWarnAlways, "StartThreadInvalidStackSize").detail("StackSize", stackSize);
	auto* start = new ThreadStart{entry, argument, name ? name : ""};
	ThreadHandle thread;
	int created = pthread_create(&thread, &attributes, namedThreadMain, start);
	pthread_attr_destroy(&attributes);
	if (created != 0) {
		delete start;
		errno = created;
		TraceEvent(SevError, "StartThreadFailed").detailUnixError();
		throw platform_error();
	}
	return thread;
}

void joinThread(ThreadHandle thread) {
	pthread_join(thread, nullptr);
}

void setCurrentThreadPriority(int priority) {
	setpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid)), priority);
}

void setCloseOnExec(int fd) {
	int flags = fcntl(fd, F_GETFD);
	if (flags == -1 || fcntl(fd, F_SETFD, flags | FD_CLOEXEC) == -1)
		TraceEvent(SevWarnAlways, "PlatformSetCloseOnExecError").suppressRepeatsFor(60).detailUnixError();
}

void markTemporaryFile(const std::string&) {}

bool isSharedLibraryLoaded(const std::string& path) {
	return dlopen(path.c_str(), RTLD_NOLOAD | RTLD_LAZY) != nullptr;
}

void* openSharedLibrary(const std::string& path) {
	void* library = dlopen(path.c_str(), RTLD_LAZY);
	if (!library) TraceEvent(SevWarn, "LoadLibraryFailed").detail("Library", path).detail("Error", dlerror());
	return library;
}

void* findLibrarySymbol(void* library, const char* name) {
	void* symbol = dlsym(library, name);
	if (!symbol) {
		const char* error = dlerror();
		TraceEvent(SevWarn, "LoadFunctionFailed").detail("Function", name).detail("Error", error ? error : "");
	}
	return symbol;
}

void releaseSharedLibrary(void* library) {
	dlclose(library);
}

std::string getExecutablePath() {
	char path[4096];
	ssize_t length = readlink("/proc/self/exe", path, sizeof(path));
	if (length < 1 || length > ssize_t(sizeof(path)) - 1) throw platform_error();
	return std::string(path, size_t(length));
}

std::string readExecutablePath() {
	char path[1024];
	ssize_t length = readlink("/proc/self/exe", path, sizeof(path));
	if (length < 0) throwPathError(platform_error(), "/proc/self/exe");
	if (length >= ssize_t(sizeof(path))) throw platform_error();
	return std::string(path, size_t(length));
}

void throwPathError(const Error& e, const std::string& path) {
	TraceEvent(e.code() == error_code_io_error ? SevError : SevWarnAlways, "GetPathError")
	    .setError(e)
	    .detail("Path", path);
	throw e;
}

bool canOpenDirectory(const std::string& path) {
	DIR* directory = opendir(path.c_str());
	if (!directory) return false;
	closedir(directory);
	return true;
}

int64_t fileSize(const std::string& path) {
	struct stat facts;
	return stat(path.c_str(), &facts) == 0 ? int64_t(facts.st_size) : 0;
}

time_t getModificationTime(const std::string& path) {
	struct stat facts;
	return stat(path.c_str(), &facts) == 0 ? facts.st_mtime : 0;
}

uint64_t getFileSystemDevice(const std::string& start) {
	std::string path = start;
	struct stat facts;
	while (stat(path.c_str(), &facts) != 0) {
		if (errno != ENOENT) {
			TraceEvent(SevError, "GetDeviceIdError").detail("Path", path).detailUnixError();
			throw platform_error();
		}
		path = parentDirectory(path, true, false);
	}
	return uint64_t(facts.st_dev);
}
