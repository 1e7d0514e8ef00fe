// Directory listings: the regular files with a name suffix, or the subdirectories, of one
// directory, sorted bytewise ("." and ".." included), and the regular files of a whole tree as full
// paths. The actor forms yield to the event loop on large directories; the plain forms run to the
// end on the calling thread. A directory that cannot be opened lists as empty.
#pragma once

#include <string>
#include <vector>

#include "flow/actor/Future.h"
#include "flow/util/Void.h"

// The listing behind every form: files ending in extension, or with directoryOnly the
// subdirectories; async lets it yield between entries.
Future<std::vector<std::string>> findFiles(std::string directory, std::string extension, bool directoryOnly,
                                           bool async);

std::vector<std::string> findFiles(const std::string& directory, const std::string& extension);
std::vector<std::string> findDirectories(const std::string& directory);
Future<std::vector<std::string>> findFilesAsync(const std::string& directory, const std::string& extension);
Future<std::vector<std::string>> findDirectoriesAsync(const std::string& directory);

// Appends the full paths of the tree's regular files: a directory's own files first, then each
// subdirectory's tree in name order. Links to directories are followed, never into a directory
// that is already being walked.
void findFilesRecursively(const std::string& directory, std::vector<std::string>& result);

namespace platform {
// The same walk with the yielding listings; result must outlive the future.
Future<Void> findFilesRecursivelyAsync(std::string directory, std::vector<std::string>* result);
} // namespace platform
