// File names of the container layout, composed and parsed with the C library's conversions: a
// name counts only when "%n" shows that the whole of it was consumed.
#include "qvnclient/container/BackupFileNames.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "flow/actor/Assert.h"
#include "flow/actor/Buggify.h"
#include "flow/actor/DeterministicRandom.h"
#include "flow/net/Network.h"

double KeyspaceSnapshotFile::expiredPct(Version expiredEnd) const {
	if (beginVersion >= expiredEnd) return 0;
	if (beginVersion == endVersion) return 100;
	return double(std::min(endVersion, expiredEnd) - beginVersion) / double(endVersion - beginVersion) * 100;
}

std::string versionBucketFolder(Version v, int smallestBucket) {
	ASSERT(smallestBucket < 14);
	char text[32];
	const int n = std::snprintf(text, sizeof(text), "%019" PRId64, v);
	ASSERT(n == 19);
	std::string folder(text, size_t(19 - smallestBucket));
	folder.insert(folder.size() - 4, "/");
	return folder;
}

std::string fileNamePart(const std::string& path) {
	const size_t slash = path.find_last_of("/\\");
	return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool parseLogFileName(LogFile& out, const std::string& path, int64_t size) {
	const std::string name = fileNamePart(path);
	LogFile f;
	f.fileName = path;
	f.fileSize = size;
	int consumed = -1;
	int64_t begin = 0, end = 0;
	unsigned blockSize = 0;
	if (std::sscanf(name.c_str(), "log,%" SCNd64 ",%" SCNd64 ",%*[^,],%u%n", &begin, &end, &blockSize, &consumed) ==
	        3 &&
	    size_t(consumed) == name.size()) {
		f.beginVersion = begin;
		f.endVersion = end;
		f.blockSize = blockSize;
		out = f;
		return true;
	}
	consumed = -1;
	int tagId = -1, totalTags = -1;
	if (std::sscanf(name.c_str(), "log,%" SCNd64 ",%" SCNd64 ",%*[^,],%d-of-%d,%u%n", &begin, &end, &tagId, &totalTags,
	                &blockSize, &consumed) == 5 &&
	    size_t(consumed) == name.size() && tagId >= 0) {
		f.beginVersion = begin;
		f.endVersion = end;
		f.blockSize = blockSize;
		f.tagId = tagId;
		f.totalTags = totalTags;
		out = f;
		return true;
	}
	return false;
}

bool parseRangeFileName(RangeFile& out, const std::string& path, int64_t size) {
	const std::string name = fileNamePart(path);
	int consumed = -1;
	int64_t version = 0;
	unsigned blockSize = 0;
	if (std::sscanf(name.c_str(), "range,%" SCNd64 ",%*[^,],%u%n", &version, &blockSize, &consumed) == 2 &&
	    size_t(consumed) == name.size()) {
		out.version = version;
		out.blockSize = blockSize;
		out.fileName = path;
		out.fileSize = size;
		return true;
	}
	return false;
}

bool parseSnapshotFileName(KeyspaceSnapshotFile& out, const std::string& path) {
	const std::string name = fileNamePart(path);
	int consumed = -1;
	int64_t begin = 0, end = 0, total = 0;
	if (std::sscanf(name.c_str(), "snapshot,%" SCNd64 ",%" SCNd64 ",%" SCNd64 "%n", &begin, &end, &total, &consumed) ==
	        3 &&
	    size_t(consumed) == name.size()) {
		out.beginVersion = begin;
		out.endVersion = end;
		out.fileName = path;
		out.totalBytes = total;
		return true;
	}
	return false;
}

namespace {

std::string format(const char* fmt, auto... args) {
	const int n = std::snprintf(nullptr, 0, fmt, args...);
	std::string text(size_t(n) + 1, '\0');
	std::snprintf(text.data(), text.size(), fmt, args...);
	text.resize(size_t(n));
	return text;
}

std::string logFolder(const char* word, Version beginVersion) {
	return format("%s/%s/", word, versionBucketFolder(beginVersion, 11).c_str());
}

} // namespace

std::string logFilePath(Version beginVersion, Version endVersion, int blockSize) {
	const std::string uid = deterministicRandom()->randomUID().toString();
	return logFolder("logs", beginVersion) +
	       format("log,%" PRId64 ",%" PRId64 ",%s,%d", beginVersion, endVersion, uid.c_str(), blockSize);
}

std::string taggedLogFilePath(Version beginVersion, Version endVersion, int blockSize, uint16_t tagId, int totalTags) {
	const std::string uid = deterministicRandom()->randomUID().toString();
	return logFolder("plogs", beginVersion) + format("log,%" PRId64 ",%" PRId64 ",%s,%d-of-%d,%d", beginVersion,
	                                                 endVersion, uid.c_str(), int(tagId), totalTags, blockSize);
}

std::string rangeFilePath(Version snapshotBeginVersion, int snapshotFileCount, Version fileVersion, int blockSize) {
	const std::string uid = deterministicRandom()->randomUID().toString();
	const std::string name = format("range,%" PRId64 ",%s,%d", fileVersion, uid.c_str(), blockSize);
	// The old layout exists only to keep its readers tested.
	if (g_network->isSimulated() && deterministicRandom()->uniform01() < 0.5)
		return "ranges/" + versionBucketFolder(fileVersion, 8) + "/" + name;
	const int divisor = BUGGIFY ? 1 : 5000;
	return format("kvranges/snapshot.%018" PRId64, snapshotBeginVersion) + format("/%d/", snapshotFileCount / divisor) +
	       name;
}

std::string snapshotFilePath(Version beginVersion, Version endVersion, int64_t totalBytes) {
	return format("snapshots/snapshot,%" PRId64 ",%" PRId64 ",%" PRId64, beginVersion, endVersion, totalBytes);
}
