// Path text operations and the absolute-path walk through the nearest existing ancestor.
#include "flow/platform/Path.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <unistd.h>

#include "flow/actor/Assert.h"
#include "flow/platform/PlatformError.h"
#include "flow/memory/StringRef.h"
#include "flow/trace/Trace.h"

namespace {

const StringRef separator = "/"_sr;
const StringRef parentComponent = ".."_sr;

[[noreturn]] void throwAbsolutePathError(const std::string& path, bool withErrno) {
	Error e = withErrno ? errnoToError() : platform_error();
	TraceEvent event(e.code() == error_code_io_error ? SevError : SevWarnAlways, "AbsolutePathError");
	event.error(e).detail("Path", path);
	if (withErrno) event.detailUnixError();
	event.log();
	throw e;
}

// Resolves links; a missing tail is joined textually onto the resolved nearest existing ancestor.
// `seen` holds the ancestors already tried, so a vanished working directory ends the walk; link
// cycles end inside realpath with ELOOP.
std::string resolvedAbsolutePath(const std::string& path, bool mustExist, std::vector<std::string>& seen) {
	char resolved[PATH_MAX];
	if (realpath(path.c_str(), resolved)) return resolved;
	if (errno != ENOENT || mustExist) throwAbsolutePathError(path, true);
	std::string prefix = popPath(path);
	std::string suffix = path.substr(prefix.size());
	if (prefix.empty()) {
		if (!suffix.empty() && suffix[0] == '~') throwAbsolutePathError(path, true);
		prefix = std::string("."); // not `= "."`: g++ 12 reads that copy as overlapping (-Wrestrict)
	}
	for (const std::string& tried : seen)
		if (tried == prefix) {
			errno = ENOENT;
			throwAbsolutePathError(path, true);
		}
	seen.push_back(prefix);
	return cleanPath(joinPath(resolvedAbsolutePath(prefix, false, seen), suffix));
}

} // namespace

std::string joinPath(const std::string& directory, const std::string& file) {
	size_t fileStart = file.find_first_not_of('/');
	size_t directoryEnd = directory.find_last_not_of('/');
	std::string joined = directoryEnd == std::string::npos ? std::string() : directory.substr(0, directoryEnd + 1);
	joined += '/';
	if (fileStart != std::string::npos) joined.append(file, fileStart);
	return joined;
}

std::string cleanPath(const std::string& path) {
	bool absolute = !path.empty() && path[0] == '/';
	StringRef rest(path);
	std::vector<StringRef> kept;
	while (!rest.empty()) {
		StringRef piece = rest.eat(separator);
		if (piece.empty() || piece == "."_sr) continue;
		if (piece == parentComponent) {
			if (!kept.empty() && kept.back() != parentComponent)
				kept.pop_back();
			else if (!absolute)
				kept.push_back(piece);
			continue;
		}
		kept.push_back(piece);
	}
	std::string result;
	result.reserve(4096);
	if (absolute) result += '/';
	for (size_t i = 0; i < kept.size(); ++i) {
		if (i) result += '/';
		result.append(reinterpret_cast<const char*>(kept[i].begin()), kept[i].size());
	}
	return result.empty() ? "." : result;
}

std::string popPath(const std::string& path) {
	if (path.empty()) return std::string();
	size_t end = path.find_last_not_of('/');
	if (end == std::string::npos) return "/";
	size_t separatorAt = path.find_last_of('/', end);
	if (separatorAt == std::string::npos) return std::string();
	size_t runStart = path.find_last_not_of('/', separatorAt);
	return path.substr(0, runStart == std::string::npos ? 1 : runStart + 2);
}

std::string abspath(const std::string& argument, bool resolveLinks, bool mustExist) {
	if (argument.empty()) throwAbsolutePathError(argument, false);
	std::string path = argument;
	if (path.back() == '\\') path.pop_back();
	INJECT_PLATFORM_FAULT(platform_error(), "abspath");
	if (resolveLinks) {
		std::vector<std::string> seen;
		return resolvedAbsolutePath(path, mustExist, seen);
	}
	ASSERT(false);
	std::string textual = cleanPath(path[0] == '/' || path[0] == '~' ? path : joinPath(getWorkingDirectory(), path));
	if (mustExist) {
		FILE* file = fopen(textual.c_str(), "rbe");
		if (!file) throwAbsolutePathError(path, true);
		fclose(file);
	}
	return textual;
}

std::string parentDirectory(const std::string& path, bool resolveLinks, bool mustExist) {
	return popPath(abspath(path, resolveLinks, mustExist));
}

std::string basename(const std::string& path) {
	std::string absolute = abspath(path);
	size_t separatorAt = absolute.find_last_of('/');
	return separatorAt == std::string::npos ? path : absolute.substr(separatorAt + 1);
}

std::string getWorkingDirectory() {
	char* buffer = getcwd(nullptr, 0);
	if (!buffer) {
		TraceEvent(SevWarnAlways, "GetWorkingDirectoryError").detailUnixError();
		throw platform_error();
	}
	std::string directory(buffer);
	free(buffer);
	return directory;
}
