// OS threads and process facts of the platform layer: named threads with explicit stack sizes,
// per-thread scheduling priority, close-on-exec descriptors, shared libraries, the executable's
// path and a few file facts (directory openable, size, modification time, device).
#pragma once

#include <cstdint>
#include <string>

#include <pthread.h>

#include "flow/actor/Error.h"

using ThreadHandle = pthread_t;
using ThreadEntry = void* (*)(void*);

// A joinable thread; stackSize 0 is the default, a null name leaves it unnamed.
ThreadHandle startThread(ThreadEntry entry, void* argument, int stackSize = 0, const char* name = nullptr);
void joinThread(ThreadHandle thread);
// The nice value of the calling thread only.
void setCurrentThreadPriority(int priority);

// Failures are a rate-limited warning, never an error.
void setCloseOnExec(int fd);
// Nothing to do on this platform.
void markTemporaryFile(const std::string& path);

bool isSharedLibraryLoaded(const std::string& path);
// Null (with a "LoadLibraryFailed" warning) when the library cannot be loaded.
void* openSharedLibrary(const std::string& path);
// Null (with a "LoadFunctionFailed" warning) when the symbol is missing.
void* findLibrarySymbol(void* library, const char* name);
void releaseSharedLibrary(void* library);

std::string getExecutablePath();
std::string readExecutablePath();
// "GetPathError" (SevError for io_error, else SevWarnAlways) and throws e.
[[noreturn]] void throwPathError(const Error& e, const std::string& path);

bool canOpenDirectory(const std::string& path);
// 0 when the path cannot be examined.
int64_t fileSize(const std::string& path);
time_t getModificationTime(const std::string& path);
// The device of the path or of its nearest existing ancestor.
uint64_t getFileSystemDevice(const std::string& path);
