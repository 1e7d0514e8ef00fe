// BackupContainerFileSystem: the container for destinations that store plain files. Writers,
// version properties and listings are built here on four primitives of the back end (list files
// below a folder, open a file for writing, write a whole file, delete a file) plus its create,
// exists, read and delete-container.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "qvnclient/container/BackupFileNames.h"
#include "qvnclient/container/IBackupContainer.h"

using ListedFiles = std::vector<std::pair<std::string, int64_t>>;
// Takes a folder path relative to the root; an empty filter accepts every folder.
using FolderFilter = std::function<bool(const std::string&)>;

class BackupContainerFileSystem;

// One version property: "properties/<name>" holding "%lld" of a version and nothing else.
struct VersionPropertyFile {
	Reference<BackupContainerFileSystem> container;
	std::string path;

	// Absent when the file does not exist; backup_invalid_info when it holds anything else.
	Future<Optional<Version>> read() const;
	Future<Void> write(Version v) const;
};

class BackupContainerFileSystem : public IBackupContainer {
public:
	// Every file below `path` (a folder ending in '/') with its size; paths relative to the root.
	// A back end may skip folders the filter refuses; no order is promised.
	virtual Future<ListedFiles> listFiles(const std::string& path, FolderFilter folderFilter) = 0;
	// Listed under `path` only once its finish has succeeded.
	virtual Future<Reference<IBackupFile>> writeFile(const std::string& path) = 0;
	virtual Future<Void> writeEntireFile(const std::string& path, const std::string& contents) = 0;
	virtual Future<Void> deleteFile(const std::string& path) = 0;

	Future<Reference<IBackupFile>> writeLogFile(Version beginVersion, Version endVersion, int blockSize) override;
	Future<Reference<IBackupFile>> writeRangeFile(Version snapshotBeginVersion, int snapshotFileCount,
	                                              Version fileVersion, int blockSize) override;
	Future<Reference<IBackupFile>> writeTaggedLogFile(Version beginVersion, Version endVersion, int blockSize,
	                                                  uint16_t tagId, int totalTags) override;

	Future<Void> writeKeyspaceSnapshotFile(const std::vector<std::string>& fileNames,
	                                       const std::vector<std::pair<Key, Key>>& beginEndKeys, int64_t totalBytes,
	                                       bool includeKeyRanges) override;
	Future<Void> expireData(Version expireEndVersion, bool force, ExpireStepProgress* progress,
	                        Version restorableBeginVersion) override;
	Future<BackupDescription> describeBackup(bool deepScan, Version logStartVersionOverride) override;
	Future<BackupFileList> dumpFileList(Version begin, Version end) override;
	Future<Optional<RestorableFileSet>> getRestoreSet(Version targetVersion, std::vector<KeyRange> keyRangesFilter,
	                                                  bool logsOnly, Version beginVersion) override;

	// Files with endVersion > beginVersion and beginVersion <= targetVersion, in listing order.
	Future<std::vector<LogFile>> listLogFiles(Version beginVersion, Version targetVersion, bool partitioned);
	// Files with version in [beginVersion, endVersion]: the current layout's, then the old one's.
	Future<std::vector<RangeFile>> listRangeFiles(Version beginVersion, Version endVersion);
	Future<std::vector<RangeFile>> old_listRangeFiles(Version beginVersion, Version endVersion);
	// Manifests with beginVersion < end and endVersion >= begin, sorted.
	Future<std::vector<KeyspaceSnapshotFile>> listKeyspaceSnapshots(Version begin, Version end);

	VersionPropertyFile logBeginVersionProperty() { return property("log_begin_version"); }
	VersionPropertyFile logEndVersionProperty() { return property("log_end_version"); }
	VersionPropertyFile expiredEndVersionProperty() { return property("expired_end_version"); }
	VersionPropertyFile unreliableEndVersionProperty() { return property("unreliable_end_version"); }
	VersionPropertyFile mutationLogTypeProperty() { return property("mutation_log_type"); }

	// As IBackupContainer::openFromUrl, with a cache of its own and isBackup passed to the blob
	// store.
	static Reference<BackupContainerFileSystem>
	openFileSystemFromUrl(const std::string& url, const Optional<std::string>& proxy,
	                      const Optional<std::string>& encryptionKeyFileName, bool isBackup);

	bool hasEncryptionKey() const { return encryptionKey.isValid(); }
	Future<Void> encryptionKeyReady() const { return encryptionKey; }

protected:
	// Back ends start the key read from their constructors, with the name given at opening.
	void startEncryptionKeyLoad(Optional<std::string> keyFileName);

private:
	VersionPropertyFile property(const char* name) {
		return VersionPropertyFile{Reference<BackupContainerFileSystem>::addRef(this),
		                           std::string("properties/") + name};
	}

	Future<Void> encryptionKey;
};

// The folder filter of the version-bucketed listings: a folder passes when, with its slashes
// removed, it is a prefix of either key or lies between them.
FolderFilter rangeFolderFilter(std::string firstKey, std::string lastKey);
// "word/" and the first 19 - n digits of the 19-digit version, without slashes.
std::string folderKey(const std::string& word, Version v, int smallestBucket);
