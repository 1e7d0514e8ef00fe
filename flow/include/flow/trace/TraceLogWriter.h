// The sink interface of the trace log's writer thread, and the issues reporter through which the
// sink records problems that any thread may read ("trace_log_file_write_error",
// "trace_log_could_not_create_file").
#pragma once

#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "flow/util/Reference.h"

class ITraceLogWriter {
public:
	virtual void open() = 0;
	// Finishes the current file and creates the next one.
	virtual void roll() = 0;
	virtual void close() = 0;
	virtual void write(std::string_view bytes) = 0;
	virtual void sync() = 0;

	virtual void addReference() = 0;
	virtual void releaseReference() = 0;

protected:
	~ITraceLogWriter() = default;
};

class ITraceLogIssuesReporter {
public:
	virtual ~ITraceLogIssuesReporter() = default;
	virtual void raiseIssue(const std::string& issue) = 0;
	virtual void clearIssue(const std::string& issue) = 0;
	// Adds every open issue to the caller's set; what it holds already stays.
	virtual void listIssues(std::set<std::string>& out) = 0;

	virtual void addReference() = 0;
	virtual void releaseReference() = 0;
};

class IssuesList final : public ITraceLogIssuesReporter, public ThreadSafeReferenceCounted<IssuesList> {
public:
	void raiseIssue(const std::string& issue) override;
	void clearIssue(const std::string& issue) override;
	void listIssues(std::set<std::string>& out) override;

	void addReference() override { ThreadSafeReferenceCounted<IssuesList>::addReference(); }
	void releaseReference() override { ThreadSafeReferenceCounted<IssuesList>::releaseReference(); }

private:
	std::mutex mutex;
	std::set<std::string> issues;
};
