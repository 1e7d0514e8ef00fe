// Whole-file and directory operations on a POSIX file system, synchronous and callable from any
// thread: rename, atomic replacement through a sibling temporary file, delete, directory creation
// with parents and recursive erasure, whole-file reads and writes, the well-known locations and
// the environment accessors. Failures trace an event named after the operation and throw.
#pragma once

#include <cstdint>
#include <string>

void renameFile(const std::string& fromPath, const std::string& toPath);
// Readers see the old or the new content, never a mixture; the owner and mode are kept.
void atomicReplace(const std::string& path, const std::string& content, bool textmode = true);
// True when a file was removed, false when none existed.
bool deleteFile(const std::string& filename);
// Creates the directory and its missing ancestors; an existing directory is no error.
bool createDirectory(const std::string& directory);
// Removes the tree (links not followed) and answers the number of entries removed. Erasures of one
// process must not overlap.
int eraseDirectoryRecursive(const std::string& directory);
// Whether the file opens for reading.
bool fileExists(const std::string& filename);

// The whole file, at most maxSize bytes (file_not_found, file_too_large otherwise).
std::string readFileBytes(const std::string& filename, int maxSize);
// Reads up to size bytes from the start; answers the count read.
int64_t readFileBytes(const std::string& filename, uint8_t* buffer, int64_t size);
// Creates or truncates the file and writes the bytes; io_error when any step fails.
void writeFileBytes(const std::string& filename, const uint8_t* data, uint64_t count);
void writeFileBytes(const std::string& filename, const std::string& content);

// "/etc/quorvane".
std::string getDefaultConfigPath();
// "/etc/quorvane/qvn.cluster".
std::string getDefaultClusterFilePath();
// HOME, else the password-database entry of the real user, else "".
std::string getUserHomeDirectory();

// True with value set when the variable exists; false with value untouched otherwise.
bool getEnvironmentVar(const char* name, std::string& value);
int setEnvironmentVar(const char* name, const char* value, int overwrite);
