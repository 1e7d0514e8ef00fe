// Trace files on disk: creation with retry, the write loop, the partial-file suffix and the
// size-budget clean-up.
#include "flow/FileTraceLogWriter.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "flow/Assert.h"
#include "flow/FlowKnobs.h"
#include "flow/LatestEventStore.h"
#include "flow/Network.h"
#include "flow/Trace.h"
#include "flow/TraceLog.h"

// The directory operations of the clean-up, in one place so the platform layer can take them over.
namespace traceFiles {

// Regular files of the directory whose names end with the extension, in directory order.
std::vector<std::string> listFiles(const std::string& directory, const std::string& extension) {
	std::vector<std::string> names;
	DIR* dir = opendir(directory.c_str());
	if (!dir) return names;
	while (dirent* entry = readdir(dir)) {
		std::string name = entry->d_name;
		struct stat st;
		if (stat((directory + "/" + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
		if (name.size() >= extension.size() &&
		    name.compare(name.size() - extension.size(), extension.size(), extension) == 0)
			names.push_back(std::move(name));
	}
	closedir(dir);
	return names;
}

std::string joinPath(const std::string& directory, const std::string& name) {
	size_t start = name.find_first_not_of('/');
	std::string tail = start == std::string::npos ? std::string() : name.substr(start);
	if (!directory.empty() && directory.back() == '/') return directory + tail;
	return directory + "/" + tail;
}

int64_t fileSize(const std::string& path) {
	struct stat st;
	return stat(path.c_str(), &st) == 0 ? int64_t(st.st_size) : 0;
}

void deleteFile(const std::string& path) {
	if (unlink(path.c_str()) != 0 && errno != ENOENT) {
		TraceEvent(SevWarn, "DeleteFile").detail("Filename", path).detailUnixError();
		throw io_error();
	}
}

void renameFile(const std::string& from, const std::string& to) {
	if (::rename(from.c_str(), to.c_str()) != 0) {
		TraceEvent(SevError, "RenameFile").detail("FromPath", from).detail("ToPath", to).detailUnixError();
		throw io_error();
	}
}

} // namespace traceFiles

FileTraceLogWriter::FileTraceLogWriter(std::string directory, std::string processName, std::string baseName,
                                       std::string extension, std::string tracePartialFileSuffix,
                                       uint64_t logsSizeBudget, std::function<void()> onError,
                                       Reference<ITraceLogIssuesReporter> issues)
    : directory(std::move(directory)),
      processName(std::move(processName)),
      baseName(std::move(baseName)),
      extension(std::move(extension)),
      tracePartialFileSuffix(std::move(tracePartialFileSuffix)),
      logsSizeBudget(logsSizeBudget),
      issues(std::move(issues)),
      onError(std::move(onError)) {}

int FileTraceLogWriter::indexWidth(uint32_t index) {
	return int(std::floor(std::log10(float(index))));
}

void FileTraceLogWriter::buildPath() {
	int width = indexWidth(index);
	ASSERT(width < 10);
	currentPath =
	    baseName + "." + std::to_string(width) + "." + std::to_string(index) + "." + extension + tracePartialFileSuffix;
}

void FileTraceLogWriter::reportError(int err) {
	if (err != 0 && err != EINTR) onError();
}

void FileTraceLogWriter::open() {
	cleanUpDirectory();
	++index;
	ASSERT(index > 0);
	buildPath();

	bool failed = false;
	while ((fd = ::open(currentPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0664)) == -1) {
		int err = errno;
		reportError(err);
		if (err == EEXIST) {
			++index;
			ASSERT(index > 0);
			buildPath();
			continue;
		}
		std::fprintf(stderr, "ERROR: could not create trace log file `%s' (%d: %s)\n", currentPath.c_str(), err,
		             strerror(err));
		issues->raiseIssue("trace_log_could_not_create_file");
		failed = true;
		runOnNetworkThread([path = currentPath, err] {
			TraceEvent(SevWarnAlways, "TraceFileOpenError")
			    .detail("Filename", path)
			    .detail("ErrorCode", err)
			    .detail("Error", strerror(err))
			    .keepAsLatest("TraceFileOpenError");
		});
		std::this_thread::sleep_for(std::chrono::duration<double>(FLOW_KNOBS->TRACE_RETRY_OPEN_INTERVAL));
	}
	runOnNetworkThread([] { clearLatestTraceEvents("TraceFileOpenError"); });
	if (failed) issues->clearIssue("trace_log_could_not_create_file");
}

void FileTraceLogWriter::close() {
	if (fd >= 0) ::close(fd);
	fd = -1;
	if (!tracePartialFileSuffix.empty())
		traceFiles::renameFile(currentPath, currentPath.substr(0, currentPath.size() - tracePartialFileSuffix.size()));
	currentPath.clear();
}

void FileTraceLogWriter::roll() {
	close();
	open();
}

void FileTraceLogWriter::write(std::string_view bytes) {
	const char* data = bytes.data();
	size_t remaining = bytes.size();
	if (fd < 0 || remaining == 0) return;
	bool failing = false;
	while (true) {
		ssize_t n = ::write(fd, data, remaining);
		if (n > 0) {
			data += n;
			remaining -= size_t(n);
			if (failing) {
				issues->clearIssue("trace_log_file_write_error");
				failing = false;
			}
			if (remaining == 0) return;
			continue;
		}
		int err = errno;
		issues->raiseIssue("trace_log_file_write_error");
		std::fprintf(stderr, "Unexpected error [%d] when flushing trace log.\n", err);
		reportError(err);
		std::this_thread::sleep_for(std::chrono::milliseconds(100));
		failing = true;
	}
}

void FileTraceLogWriter::sync() {
	if (fd >= 0) ::fsync(fd);
}

void FileTraceLogWriter::cleanUpDirectory() {
	if ((g_network && g_network->isSimulated()) || logsSizeBudget == 0) return;
	// "<process name>." and not a bare prefix, so process 123 never counts process 1234's files.
	const std::string ownPrefix = processName + ".";
	auto isOwn = [&](const std::string& name) { return name.compare(0, ownPrefix.size(), ownPrefix) == 0; };
	try {
		if (!tracePartialFileSuffix.empty()) {
			for (const std::string& name : traceFiles::listFiles(directory, tracePartialFileSuffix)) {
				if (!isOwn(name)) continue;
				std::string path = traceFiles::joinPath(directory, name);
				traceFiles::renameFile(path, path.substr(0, path.size() - tracePartialFileSuffix.size()));
			}
		}
		std::vector<std::string> names = traceFiles::listFiles(directory, extension);
		std::erase_if(names, [&](const std::string& name) { return !isOwn(name); });
		std::sort(names.begin(), names.end(), std::greater<>());

		uint64_t total = 0;
		size_t kept = 0;
		while (kept < names.size() && total < logsSizeBudget) {
			total += uint64_t(traceFiles::fileSize(traceFiles::joinPath(directory, names[kept]))) +
			         FLOW_KNOBS->ZERO_LENGTH_FILE_PAD;
			++kept;
		}
		for (size_t i = kept; i < names.size(); ++i)
			traceFiles::deleteFile(traceFiles::joinPath(directory, names[i]));
	} catch (Error&) {
		// The clean-up never stops a trace file from being opened.
	}
}
