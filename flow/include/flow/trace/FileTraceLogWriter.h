// FileTraceLogWriter: names, creates, writes, finishes and rolls the trace files of one process,
// and keeps the process's finished files within a byte budget. Used only by the trace log's
// writer thread; it never gives up: creation and writes are retried until they succeed.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "flow/util/Reference.h"
#include "flow/trace/TraceLogWriter.h"

class FileTraceLogWriter final : public ITraceLogWriter, public ThreadUnsafeReferenceCounted<FileTraceLogWriter> {
public:
	// baseName is the path stem of every file; processName the leading part of the file names
	// that the budget clean-up considers this process's own.
	FileTraceLogWriter(std::string directory, std::string processName, std::string baseName, std::string extension,
	                   std::string tracePartialFileSuffix, uint64_t logsSizeBudget, std::function<void()> onError,
	                   Reference<ITraceLogIssuesReporter> issues);

	void open() override;
	void roll() override;
	// Throws the platform error when the finished file cannot take its final name.
	void close() override;
	void write(std::string_view bytes) override;
	void sync() override;

	void addReference() override { ThreadUnsafeReferenceCounted<FileTraceLogWriter>::addReference(); }
	void releaseReference() override { ThreadUnsafeReferenceCounted<FileTraceLogWriter>::releaseReference(); }

	const std::string& path() const { return currentPath; }

	// Digits of the index minus one, so a bytewise sort of names is a sort by index.
	static int indexWidth(uint32_t index);
	// Deletes the oldest finished files of processName beyond the budget (the newest always
	// stays) after giving unfinished ones their final names.
	void cleanUpDirectory();

private:
	void buildPath();
	void reportError(int err);

	std::string directory;
	std::string processName;
	std::string baseName;
	std::string extension;
	std::string currentPath;
	std::string tracePartialFileSuffix;
	uint64_t logsSizeBudget;
	int fd = -1;
	uint32_t index = 0;
	Reference<ITraceLogIssuesReporter> issues;
	std::function<void()> onError;
};
