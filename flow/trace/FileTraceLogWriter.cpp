// Trace files on disk: creation with retry, the write loop, the partial-file suffix and the
// size-budget clean-up.
#include "flow/trace/FileTraceLogWriter.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "flow/actor/Assert.h"
#include "flow/platform/DirectoryListing.h"
#include "flow/platform/Files.h"
#include "flow/knobs/FlowKnobs.h"
#include "flow/trace/LatestEventStore.h"
#include "flow/net/Network.h"
#include "flow/platform/Path.h"
#include "flow/platform/Threads.h"
#include "flow/trace/Trace.h"
#include "flow/trace/TraceLog.h"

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
		renameFile(currentPath, currentPath.substr(0, currentPath.size() - tracePartialFileSuffix.size()));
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
			for (const std::string& name : findFiles(directory, tracePartialFileSuffix)) {
				if (!isOwn(name)) continue;
				std::string path = joinPath(directory, name);
				renameFile(path, path.substr(0, path.size() - tracePartialFileSuffix.size()));
			}
		}
		std::vector<std::string> names = findFiles(directory, extension);
		std::erase_if(names, [&](const std::string& name) { return !isOwn(name); });
		std::sort(names.begin(), names.end(), std::greater<>());

		uint64_t total = 0;
		size_t kept = 0;
		while (kept < names.size() && total < logsSizeBudget) {
			total += uint64_t(fileSize(joinPath(directory, names[kept]))) + FLOW_KNOBS->ZERO_LENGTH_FILE_PAD;
			++kept;
		}
		for (size_t i = kept; i < names.size(); ++i)
			deleteFile(joinPath(directory, names[i]));
	} catch (Error&) {
		// The clean-up never stops a trace file from being opened.
	}
}
