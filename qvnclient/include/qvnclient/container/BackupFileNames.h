// The stored layout of a file-system backup container: the version folders that spread files over
// directories, the names of log, partitioned-log, range and manifest files, the parsers that turn a
// listed path back into a record, and the records themselves with their orders. Paths are relative
// to the container root and never begin with '/'.
#pragma once

#include <cstdint>
#include <string>

#include "flow/util/Optional.h"
#include "qvnclient/types/Version.h"

struct RangeFile {
	Version version = 0;
	uint32_t blockSize = 0;
	std::string fileName; // the path as listed
	int64_t fileSize = 0;

	bool operator==(const RangeFile&) const = default;
};

struct LogFile {
	Version beginVersion = 0;
	Version endVersion = 0; // exclusive
	uint32_t blockSize = 0;
	std::string fileName;
	int64_t fileSize = 0;
	int tagId = -1; // -1: a plain log; else its log-router tag
	int totalTags = -1;

	bool isPartitionedLog() const { return tagId >= 0; }
	// By versions only: files of different tags over one interval are equivalent.
	bool operator<(const LogFile& other) const {
		return beginVersion < other.beginVersion ||
		       (beginVersion == other.beginVersion && endVersion < other.endVersion);
	}
};

struct KeyspaceSnapshotFile {
	Version beginVersion = 0;
	Version endVersion = 0;
	std::string fileName;
	int64_t totalBytes = 0;
	Optional<bool> restorable; // filled by describe, never from a name

	bool operator<(const KeyspaceSnapshotFile& other) const {
		return beginVersion < other.beginVersion ||
		       (beginVersion == other.beginVersion && endVersion < other.endVersion);
	}
	// The share of the snapshot's span before expiredEnd, in percent.
	double expiredPct(Version expiredEnd) const;
};

// "%019lld" of v without its last smallestBucket digits, with a '/' before the last 4 left.
std::string versionBucketFolder(Version v, int smallestBucket);
// The text after the last '/' or '\'.
std::string fileNamePart(const std::string& path);

// Accept a listed path only when its whole name matches; out is untouched otherwise.
bool parseLogFileName(LogFile& out, const std::string& path, int64_t size);
bool parseRangeFileName(RangeFile& out, const std::string& path, int64_t size);
bool parseSnapshotFileName(KeyspaceSnapshotFile& out, const std::string& path);

// Paths for new files; each draws a fresh UID, so two files never share a name.
std::string logFilePath(Version beginVersion, Version endVersion, int blockSize);
std::string taggedLogFilePath(Version beginVersion, Version endVersion, int blockSize, uint16_t tagId, int totalTags);
std::string rangeFilePath(Version snapshotBeginVersion, int snapshotFileCount, Version fileVersion, int blockSize);
std::string snapshotFilePath(Version beginVersion, Version endVersion, int64_t totalBytes);
