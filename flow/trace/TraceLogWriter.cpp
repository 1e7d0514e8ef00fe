// IssuesList: the trace log's thread-safe set of open problems.
#include "flow/trace/TraceLogWriter.h"

void IssuesList::raiseIssue(const std::string& issue) {
	std::lock_guard lock(mutex);
	issues.insert(issue);
}

void IssuesList::clearIssue(const std::string& issue) {
	std::lock_guard lock(mutex);
	issues.erase(issue);
}

void IssuesList::listIssues(std::set<std::string>& out) {
	std::lock_guard lock(mutex);
	out.insert(issues.begin(), issues.end());
}
