// Path texts on a POSIX file system: joining, cleaning and popping components as pure text, and
// absolute forms, parents and base names that consult the file system (links resolved, the path
// need not exist). The file operations, directory listings and backup containers build on them.
#pragma once

#include <string>

// directory + "/" + file with exactly one separator between them.
std::string joinPath(const std::string& directory, const std::string& file);
// Drops ".", empty components and the components that ".." cancels; "." when nothing is left.
std::string cleanPath(const std::string& path);
// The path without its last component, keeping the separator before it ("" for a lone component).
std::string popPath(const std::string& path);

// The absolute form. Links are resolved through the nearest existing ancestor unless mustExist;
// without resolveLinks only the textual form is available (an assertion guards it).
std::string abspath(const std::string& path, bool resolveLinks = true, bool mustExist = false);
// popPath(abspath(...)): the absolute parent with its trailing '/'.
std::string parentDirectory(const std::string& path, bool resolveLinks = true, bool mustExist = false);
// The last component of the absolute form; "" for the root.
std::string basename(const std::string& path);
std::string getWorkingDirectory();
