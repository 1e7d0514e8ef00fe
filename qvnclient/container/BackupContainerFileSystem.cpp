// The file-system container's writers, version properties and listings, and the length-prefixed
// append of backup files.
#include "qvnrpc/http/RedactedUrl.h"
#include "qvnclient/container/BackupContainerFileSystem.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "flow/actor/Actor.h"
#include "flow/actor/Error.h"
#include "flow/trace/Trace.h"
#include "qvnclient/container/DescribeBackup.h"
#include "qvnclient/container/EncryptionKeyFile.h"
#include "qvnclient/container/ExpireData.h"
#include "qvnclient/container/RestoreSet.h"
#include "qvnclient/container/SnapshotManifest.h"
#include "qvnclient/knobs/KnobCollections.h"

std::string IBackupContainer::lastOpenError;

namespace {

Future<Void> appendWithLength(Reference<IBackupFile> file, Standalone<StringRef> s) {
	const uint32_t n = uint32_t(s.size());
	const uint8_t length[4] = {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
	Future<Void> head = file->append(length, 4);
	co_await head;
	Future<Void> body = file->append(s.begin(), s.size());
	co_await body;
	co_return Void();
}

std::string removeSlashes(std::string s) {
	s.erase(std::remove(s.begin(), s.end(), '/'), s.end());
	return s;
}

Future<Optional<Version>> readProperty(Reference<BackupContainerFileSystem> container, std::string path) {
	Optional<Error> failure;
	try {
		Future<Reference<IAsyncFile>> opening = container->readFile(path);
		Reference<IAsyncFile> file = co_await opening;
		Future<int64_t> sizing = file->size();
		const int64_t size = co_await sizing;
		// A version takes at most 20 characters; anything longer is not a property.
		if (size < 0 || size > 64) {
			TraceEvent(SevWarn, "BackupContainerInvalidProperty")
			    .detail("URL", redactedUrl(container->getURL()))
			    .detail("Path", path);
			throw backup_invalid_info();
		}
		std::string buffer(size_t(std::max<int64_t>(size, 0)), '\0');
		Future<int> reading = file->read(buffer.data(), int(size), 0);
		const int read = co_await reading;
		int64_t value = 0;
		int consumed = -1;
		if (read == size && std::sscanf(buffer.c_str(), "%" SCNd64 "%n", &value, &consumed) == 1 &&
		    size_t(consumed) == buffer.size())
			co_return Optional<Version>(value);
		TraceEvent(SevWarn, "BackupContainerInvalidProperty")
		    .detail("URL", redactedUrl(container->getURL()))
		    .detail("Path", path);
		throw backup_invalid_info();
	} catch (Error& e) {
		failure = e;
	}
	// A missing blob object may only show at size or read; absent all the same.
	if (failure.get().code() == error_code_file_not_found) co_return Optional<Version>();
	TraceEvent(SevWarn, "BackupContainerReadPropertyFailed")
	    .error(failure.get())
	    .detail("URL", redactedUrl(container->getURL()))
	    .detail("Path", path);
	throw failure.get();
}

Future<Void> writeProperty(Reference<BackupContainerFileSystem> container, std::string path, Version v) {
	Optional<Error> failure;
	try {
		Future<Reference<IBackupFile>> opening = container->writeFile(path);
		Reference<IBackupFile> file = co_await opening;
		const std::string text = std::to_string(v);
		Future<Void> appended = file->append(text.data(), int(text.size()));
		co_await appended;
		Future<Void> finished = file->finish();
		co_await finished;
	} catch (Error& e) {
		failure = e;
	}
	if (failure.present()) {
		TraceEvent(SevWarn, "BackupContainerWritePropertyFailed")
		    .error(failure.get())
		    .detail("URL", redactedUrl(container->getURL()))
		    .detail("Path", path);
		throw failure.get();
	}
	co_return Void();
}

Future<std::vector<LogFile>> listLogFilesImpl(Reference<BackupContainerFileSystem> self, Version beginVersion,
                                              Version targetVersion, bool partitioned) {
	const std::string word = partitioned ? "plogs" : "logs";
	// Files may begin up to this many versions before beginVersion and still reach into it.
	const int64_t margin = int64_t(CLIENT_KNOBS->BACKUP_MAX_LOG_RANGES) * CLIENT_KNOBS->LOG_RANGE_BLOCK_SIZE;
	const std::string firstKey = folderKey(word, std::max<Version>(0, beginVersion - margin), 11);
	const std::string lastKey = folderKey(word, targetVersion, 11);
	Future<ListedFiles> listing = self->listFiles(word + "/", rangeFolderFilter(firstKey, lastKey));
	const ListedFiles files = co_await listing;
	std::vector<LogFile> results;
	for (const auto& [path, size] : files) {
		LogFile f;
		if (parseLogFileName(f, path, size) && f.endVersion > beginVersion && f.beginVersion <= targetVersion)
			results.push_back(f);
	}
	co_return results;
}

Future<std::vector<RangeFile>> keepRangeFiles(Future<ListedFiles> listing, Version beginVersion, Version endVersion) {
	const ListedFiles files = co_await listing;
	std::vector<RangeFile> results;
	for (const auto& [path, size] : files) {
		RangeFile f;
		if (parseRangeFileName(f, path, size) && f.version >= beginVersion && f.version <= endVersion)
			results.push_back(f);
	}
	co_return results;
}

Future<std::vector<RangeFile>> listRangeFilesImpl(Future<std::vector<RangeFile>> oldLayout,
                                                  Future<std::vector<RangeFile>> newLayout) {
	std::vector<RangeFile> results = co_await newLayout;
	const std::vector<RangeFile> old = co_await oldLayout;
	results.insert(results.end(), old.begin(), old.end());
	co_return results;
}

Future<std::vector<KeyspaceSnapshotFile>> listSnapshotsImpl(Future<ListedFiles> listing, Version begin, Version end) {
	const ListedFiles files = co_await listing;
	std::vector<KeyspaceSnapshotFile> results;
	for (const auto& [path, size] : files) {
		KeyspaceSnapshotFile f;
		if (parseSnapshotFileName(f, path) && f.beginVersion < end && f.endVersion >= begin) results.push_back(f);
	}
	std::sort(results.begin(), results.end());
	co_return results;
}

} // namespace

Future<Void> IBackupFile::appendStringRefWithLen(Standalone<StringRef> s) {
	return appendWithLength(Reference<IBackupFile>::addRef(this), s);
}

Future<Optional<Version>> VersionPropertyFile::read() const {
	return readProperty(container, path);
}

Future<Void> VersionPropertyFile::write(Version v) const {
	return writeProperty(container, path, v);
}

void BackupContainerFileSystem::startEncryptionKeyLoad(Optional<std::string> keyFileName) {
	if (!keyFileName.present()) return;
	encryptionKey = readEncryptionKey(keyFileName.get());
}

Future<Reference<IBackupFile>> BackupContainerFileSystem::writeLogFile(Version beginVersion, Version endVersion,
                                                                       int blockSize) {
	return writeFile(logFilePath(beginVersion, endVersion, blockSize));
}

Future<Reference<IBackupFile>> BackupContainerFileSystem::writeRangeFile(Version snapshotBeginVersion,
                                                                         int snapshotFileCount, Version fileVersion,
                                                                         int blockSize) {
	return writeFile(rangeFilePath(snapshotBeginVersion, snapshotFileCount, fileVersion, blockSize));
}

Future<Reference<IBackupFile>> BackupContainerFileSystem::writeTaggedLogFile(Version beginVersion, Version endVersion,
                                                                             int blockSize, uint16_t tagId,
                                                                             int totalTags) {
	return writeFile(taggedLogFilePath(beginVersion, endVersion, blockSize, tagId, totalTags));
}

std::string folderKey(const std::string& word, Version v, int smallestBucket) {
	return removeSlashes(word + "/" + versionBucketFolder(v, smallestBucket) + "/");
}

FolderFilter rangeFolderFilter(std::string firstKey, std::string lastKey) {
	return [firstKey, lastKey](const std::string& folderPath) {
		const std::string c = removeSlashes(folderPath);
		return firstKey.starts_with(c) || lastKey.starts_with(c) || (c > firstKey && c < lastKey);
	};
}

Future<std::vector<LogFile>> BackupContainerFileSystem::listLogFiles(Version beginVersion, Version targetVersion,
                                                                     bool partitioned) {
	return listLogFilesImpl(Reference<BackupContainerFileSystem>::addRef(this), beginVersion, targetVersion,
	                        partitioned);
}

Future<std::vector<RangeFile>> BackupContainerFileSystem::old_listRangeFiles(Version beginVersion, Version endVersion) {
	const std::string firstKey = folderKey("ranges", beginVersion, 8);
	const std::string lastKey = folderKey("ranges", endVersion, 8);
	return keepRangeFiles(listFiles("ranges/", rangeFolderFilter(firstKey, lastKey)), beginVersion, endVersion);
}

Future<std::vector<RangeFile>> BackupContainerFileSystem::listRangeFiles(Version beginVersion, Version endVersion) {
	Future<std::vector<RangeFile>> oldLayout = old_listRangeFiles(beginVersion, endVersion);
	// Snapshot folders that began after endVersion cannot hold a file at or before it.
	FolderFilter snapshotFilter = [endVersion](const std::string& folderPath) {
		int64_t version = -1;
		if (std::sscanf(folderPath.c_str(), "kvranges/snapshot.%18" SCNd64, &version) != 1) version = -1;
		return version <= endVersion;
	};
	Future<std::vector<RangeFile>> newLayout =
	    keepRangeFiles(listFiles("kvranges/", snapshotFilter), beginVersion, endVersion);
	return listRangeFilesImpl(oldLayout, newLayout);
}

Future<std::vector<KeyspaceSnapshotFile>> BackupContainerFileSystem::listKeyspaceSnapshots(Version begin, Version end) {
	return listSnapshotsImpl(listFiles("snapshots/", FolderFilter()), begin, end);
}

Future<Void> BackupContainerFileSystem::writeKeyspaceSnapshotFile(const std::vector<std::string>& fileNames,
                                                                  const std::vector<std::pair<Key, Key>>& beginEndKeys,
                                                                  int64_t totalBytes, bool includeKeyRanges) {
	return ::writeKeyspaceSnapshotFile(Reference<BackupContainerFileSystem>::addRef(this), fileNames, beginEndKeys,
	                                   totalBytes, includeKeyRanges);
}

Future<Void> BackupContainerFileSystem::expireData(Version expireEndVersion, bool force, ExpireStepProgress* progress,
                                                   Version restorableBeginVersion) {
	return ::expireData(Reference<BackupContainerFileSystem>::addRef(this), expireEndVersion, force, progress,
	                    restorableBeginVersion);
}

Future<BackupDescription> BackupContainerFileSystem::describeBackup(bool deepScan, Version logStartVersionOverride) {
	return ::describeBackup(Reference<BackupContainerFileSystem>::addRef(this), deepScan, logStartVersionOverride);
}

Future<BackupFileList> BackupContainerFileSystem::dumpFileList(Version begin, Version end) {
	return ::dumpFileList(Reference<BackupContainerFileSystem>::addRef(this), begin, end);
}

Future<Optional<RestorableFileSet>> BackupContainerFileSystem::getRestoreSet(Version targetVersion,
                                                                             std::vector<KeyRange> keyRangesFilter,
                                                                             bool logsOnly, Version beginVersion) {
	return ::getRestoreSet(Reference<BackupContainerFileSystem>::addRef(this), targetVersion,
	                       std::move(keyRangesFilter), logsOnly, beginVersion);
}
