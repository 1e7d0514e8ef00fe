// Whole-file and directory operations and the well-known locations, on POSIX.
#include "flow/platform/Files.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include <ftw.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "flow/actor/DeterministicRandom.h"
#include "flow/net/Network.h"
#include "flow/platform/Path.h"
#include "flow/platform/PlatformError.h"
#include "flow/trace/Trace.h"

namespace {

constexpr const char* defaultConfigDirectory = "/etc/quorvane";

// Counts removals of the one erasure running in the process (nftw's callback takes no context).
std::atomic<int> erasedEntries{0};

int removeEntry(const char* path, const struct stat*, int, FTW*) {
	int result = remove(path);
	if (result == 0) ++erasedEntries;
	return result;
}

// The temporary file of one atomic replacement: closed and removed unless the rename took it.
class ReplacementFile {
public:
	ReplacementFile(std::string name, bool textmode) : name(std::move(name)) {
		file = fopen(this->name.c_str(), textmode ? "wte" : "wb");
		if (!file) throw io_error();
	}
	~ReplacementFile() {
		closeQuietly();
		if (!renamed) unlink(name.c_str());
	}
	FILE* handle() const { return file; }
	const std::string& path() const { return name; }
	void close() {
		FILE* closing = file;
		file = nullptr;
		if (fclose(closing) != 0) throw io_error();
	}
	void renameOnto(const std::string& target) {
		if (rename(name.c_str(), target.c_str()) != 0) throw io_error();
		renamed = true;
	}

private:
	void closeQuietly() {
		if (file) fclose(file);
		file = nullptr;
	}

	std::string name;
	FILE* file = nullptr;
	bool renamed = false;
};

void copyOwnerAndMode(const ReplacementFile& temporary, const std::string& target) {
	struct stat original;
	if (stat(target.c_str(), &original) != 0) {
		if (errno == ENOENT) return;
		TraceEvent("StatFailed").detail("Path", target);
		throw io_error();
	}
	if (chown(temporary.path().c_str(), original.st_uid, original.st_gid) != 0) {
		TraceEvent("ChownFailed")
		    .detail("TempFilename", temporary.path())
		    .detail("OriginalFile", target)
		    .detail("Uid", uint32_t(original.st_uid))
		    .detail("Gid", uint32_t(original.st_gid));
		throw io_error();
	}
	if (chmod(temporary.path().c_str(), original.st_mode) != 0) {
		TraceEvent("ChmodFailed")
		    .detail("TempFilename", temporary.path())
		    .detail("OriginalFile", target)
		    .detail("Mode", uint32_t(original.st_mode));
		throw io_error();
	}
}

void replaceThroughTemporary(const std::string& path, const std::string& content, bool textmode) {
	INJECT_PLATFORM_FAULT(io_error(), "atomicReplace");
	ReplacementFile temporary(
	    joinPath(parentDirectory(path, true, false), deterministicRandom()->randomUID().toString() + ".tmp"), textmode);
	copyOwnerAndMode(temporary, path);
	// Every byte, also in text mode: a NUL inside the content must not end the write early.
	if (fwrite(content.data(), 1, content.size(), temporary.handle()) != content.size()) throw io_error();
	if (fflush(temporary.handle()) != 0) throw io_error();
	if (!(g_network && g_network->isSimulated()) && fsync(fileno(temporary.handle())) != 0) throw io_error();
	temporary.close();
	temporary.renameOnto(path);
	INJECT_PLATFORM_FAULT(io_error(), "atomicReplace");
}

[[noreturn]] void throwCreateDirectoryError(const std::string& directory, int mkdirErrno) {
	errno = mkdirErrno;
	Error e = mkdirErrno == EACCES ? file_not_writable() : errnoToError();
	TraceEvent(SevError, "CreateDirectory")
	    .error(e)
	    .detail("Directory", directory)
	    .detailf("UnixErrorCode", "%x", mkdirErrno)
	    .detail("UnixError", strerror(mkdirErrno));
	throw e;
}

} // namespace

void renameFile(const std::string& fromPath, const std::string& toPath) {
	INJECT_PLATFORM_FAULT(io_error(), "renameFile");
	if (rename(fromPath.c_str(), toPath.c_str()) != 0) {
		TraceEvent(SevError, "RenameFile").detail("FromPath", fromPath).detail("ToPath", toPath).detailUnixError();
		throw io_error();
	}
}

void atomicReplace(const std::string& path, const std::string& content, bool textmode) {
	try {
		replaceThroughTemporary(path, content, textmode);
	} catch (Error& e) {
		TraceEvent(SevWarn, "AtomicReplace").error(e).detail("Path", path).detailUnixError();
		throw;
	}
}

bool deleteFile(const std::string& filename) {
	INJECT_PLATFORM_FAULT(platform_error(), "deleteFile");
	if (unlink(filename.c_str()) == 0) {
		INJECT_PLATFORM_FAULT(platform_error(), "deleteFile");
		return true;
	}
	if (errno == ENOENT) return false;
	Error e = errnoToError();
	TraceEvent(SevError, "DeleteFile").error(e).detail("Filename", filename).detailUnixError();
	throw e;
}

bool createDirectory(const std::string& directory) {
	INJECT_PLATFORM_FAULT(platform_error(), "createDirectory");
	size_t pos = 0;
	while (true) {
		size_t next = directory.find('/', pos + 1);
		std::string prefix = directory.substr(0, next);
		if (mkdir(prefix.c_str(), 0755) == 0) {
			INJECT_PLATFORM_FAULT(platform_error(), "createDirectory");
		} else if (errno != EEXIST) {
			int mkdirErrno = errno;
			struct stat existing;
			if (stat(directory.c_str(), &existing) == 0 && S_ISDIR(existing.st_mode))
				TraceEvent("DirectoryAlreadyExists").detail("Directory", directory).detail("IgnoredError", mkdirErrno);
			else
				throwCreateDirectoryError(directory, mkdirErrno);
		}
		if (next == std::string::npos || next + 1 == directory.size()) return true;
		pos = next;
	}
}

int eraseDirectoryRecursive(const std::string& directory) {
	erasedEntries = 0;
	if (nftw(directory.c_str(), removeEntry, 64, FTW_PHYS | FTW_DEPTH) == 0 || errno == ENOENT) return erasedEntries;
	Error e = errnoToError();
	TraceEvent(SevError, "EraseDirectoryRecursiveError").error(e).detail("Directory", directory).detailUnixError();
	throw e;
}

bool fileExists(const std::string& filename) {
	FILE* file = fopen(filename.c_str(), "rbe");
	if (!file) return false;
	fclose(file);
	return true;
}

std::string readFileBytes(const std::string& filename, int maxSize) {
	if (!fileExists(filename)) {
		TraceEvent("ReadFileBytes_FileNotFound").detail("Filename", filename);
		throw file_not_found();
	}
	struct stat facts;
	int64_t size = stat(filename.c_str(), &facts) == 0 ? int64_t(facts.st_size) : 0;
	if (size > maxSize) {
		TraceEvent("ReadFileBytes_FileTooLarge").detail("Filename", filename);
		throw file_too_large();
	}
	std::string bytes(size_t(size), '\0');
	bytes.resize(size_t(readFileBytes(filename, reinterpret_cast<uint8_t*>(bytes.data()), size)));
	return bytes;
}

int64_t readFileBytes(const std::string& filename, uint8_t* buffer, int64_t size) {
	std::ifstream stream(filename, std::ios::in | std::ios::binary);
	if (!stream.good()) {
		TraceEvent("ReadFileBytes_FileOpenError").detail("Filename", filename).detailUnixError();
		throw io_error();
	}
	stream.seekg(0, std::ios::beg);
	stream.read(reinterpret_cast<char*>(buffer), size);
	if (stream.fail() || stream.bad()) {
		int64_t actual = stream.gcount();
		TraceEvent("ReadFileBytes_ShortRead")
		    .detail("Filename", filename)
		    .detail("Requested", uint64_t(size))
		    .detail("Actual", uint64_t(actual));
		return actual;
	}
	return size;
}

void writeFileBytes(const std::string& filename, const uint8_t* data, uint64_t count) {
	std::ofstream stream(filename, std::ios::out | std::ios::binary | std::ios::trunc);
	if (!stream.good()) {
		TraceEvent("WriteFileBytes_FileOpenError").detail("Filename", filename).detailUnixError();
		throw io_error();
	}
	stream.write(reinterpret_cast<const char*>(data), std::streamsize(count));
	stream.close();
	if (stream.fail()) {
		TraceEvent(SevWarnAlways, "WriteFileBytes_WriteError").detail("Filename", filename).detailUnixError();
		throw io_error();
	}
}

void writeFileBytes(const std::string& filename, const std::string& content) {
	writeFileBytes(filename, reinterpret_cast<const uint8_t*>(content.data()), content.size());
}

std::string getDefaultConfigPath() {
	return defaultConfigDirectory;
}

std::string getDefaultClusterFilePath() {
	return joinPath(defaultConfigDirectory, "qvn.cluster");
}

std::string getUserHomeDirectory() {
	std::string home;
	if (getEnvironmentVar("HOME", home)) return home;
	const passwd* entry = getpwuid(getuid());
	return entry && entry->pw_dir ? entry->pw_dir : "";
}

bool getEnvironmentVar(const char* name, std::string& value) {
	const char* found = getenv(name);
	if (!found) return false;
	value = found;
	return true;
}

int setEnvironmentVar(const char* name, const char* value, int overwrite) {
	return setenv(name, value, overwrite);
}
