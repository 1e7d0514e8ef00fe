// Directory listings and tree walks over opendir/readdir and stat.
#include "flow/platform/DirectoryListing.h"

#include <algorithm>
#include <cerrno>
#include <memory>

#include <dirent.h>
#include <sys/stat.h>
#include <x86intrin.h>

#include "flow/actor/Actor.h"
#include "flow/knobs/FlowKnobs.h"
#include "flow/net/Network.h"
#include "flow/platform/Path.h"
#include "flow/platform/PlatformError.h"
#include "flow/trace/Trace.h"

namespace {

struct DirectoryCloser {
	void operator()(DIR* directory) const { closedir(directory); }
};
using DirectoryHandle = std::unique_ptr<DIR, DirectoryCloser>;

// Whether the entry is taken; false for one that vanished or dangles. Other stat failures throw.
bool entryMatches(const std::string& directory, const std::string& extension, bool directoryOnly,
                  const std::string& name) {
	struct stat facts;
	if (stat(joinPath(directory, name).c_str(), &facts) != 0) {
		bool vanished = errno == ENOENT;
		TraceEvent(vanished ? SevWarn : SevError, "StatFailed")
		    .detail("Directory", directory)
		    .detail("Extension", extension)
		    .detail("Name", name)
		    .detailUnixError();
		if (vanished) return false;
		throw platform_error();
	}
	if (directoryOnly) return S_ISDIR(facts.st_mode);
	return S_ISREG(facts.st_mode) && name.ends_with(extension);
}

bool yieldDue(uint64_t lastYield) {
	return __rdtsc() - lastYield > uint64_t(FLOW_KNOBS->TSC_YIELD_TIME) && !g_network->isSimulated();
}

struct DirectoryIdentity {
	dev_t device = 0;
	ino_t inode = 0;
	bool operator==(const DirectoryIdentity&) const = default;
};

// The directories of the walk's current branch, so that a link back up the tree is not entered.
using WalkBranch = std::vector<DirectoryIdentity>;

// False when the directory is already on the branch (or cannot be examined, so lists as empty).
bool enterDirectory(const std::string& directory, WalkBranch& branch) {
	struct stat facts;
	if (stat(directory.c_str(), &facts) != 0) return true;
	DirectoryIdentity identity{facts.st_dev, facts.st_ino};
	if (std::find(branch.begin(), branch.end(), identity) != branch.end()) return false;
	branch.push_back(identity);
	return true;
}

bool isSelfOrParent(const std::string& name) {
	return name == "." || name == "..";
}

void walkTree(const std::string& directory, std::vector<std::string>& result, WalkBranch branch) {
	if (!enterDirectory(directory, branch)) return;
	for (const std::string& name : findFiles(directory, ""))
		result.push_back(joinPath(directory, name));
	for (const std::string& name : findDirectories(directory))
		if (!isSelfOrParent(name)) walkTree(joinPath(directory, name), result, branch);
}

Future<Void> walkTreeAsync(std::string directory, std::vector<std::string>* result, WalkBranch branch) {
	if (!enterDirectory(directory, branch)) co_return Void();
	std::vector<std::string> files = co_await findFiles(directory, "", false, true);
	for (const std::string& name : files)
		result->push_back(joinPath(directory, name));
	std::vector<std::string> subdirectories = co_await findFiles(directory, "", true, true);
	for (const std::string& name : subdirectories) {
		if (isSelfOrParent(name)) continue;
		co_await walkTreeAsync(joinPath(directory, name), result, branch);
	}
	co_return Void();
}

} // namespace

Future<std::vector<std::string>> findFiles(std::string directory, std::string extension, bool directoryOnly,
                                           bool async) {
	INJECT_PLATFORM_FAULT(platform_error(), "findFiles");
	std::vector<std::string> names;
	uint64_t lastYield = __rdtsc();
	DirectoryHandle handle(opendir(directory.c_str()));
	if (!handle) co_return names;
	while (const dirent* entry = readdir(handle.get())) {
		std::string name = entry->d_name;
		if (entryMatches(directory, extension, directoryOnly, name)) names.push_back(name);
		if (async && yieldDue(lastYield)) {
			co_await yield(g_network->getCurrentPriority());
			lastYield = __rdtsc();
		}
	}
	handle.reset();
	std::sort(names.begin(), names.end());
	co_return names;
}

std::vector<std::string> findFiles(const std::string& directory, const std::string& extension) {
	return findFiles(directory, extension, false, false).get();
}

std::vector<std::string> findDirectories(const std::string& directory) {
	return findFiles(directory, "", true, false).get();
}

Future<std::vector<std::string>> findFilesAsync(const std::string& directory, const std::string& extension) {
	return findFiles(directory, extension, false, true);
}

Future<std::vector<std::string>> findDirectoriesAsync(const std::string& directory) {
	return findFiles(directory, "", true, true);
}

void findFilesRecursively(const std::string& directory, std::vector<std::string>& result) {
	walkTree(directory, result, WalkBranch());
}

namespace platform {
Future<Void> findFilesRecursivelyAsync(std::string directory, std::vector<std::string>* result) {
	return walkTreeAsync(std::move(directory), result, WalkBranch());
}
} // namespace platform
