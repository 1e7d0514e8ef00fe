// BackupContainerLocalDirectory: the backup container behind "file://" URLs, a directory tree on a
// local or mounted file system. Files are written under a temporary ".temp" name and renamed when
// finished, so a listed file is always complete. Opened through IBackupContainer::openFromUrl.
#pragma once

#include <string>
#include <vector>

#include "flow/util/Reference.h"
#include "qvnclient/container/BackupContainerFileSystem.h"

class BackupContainerLocalDirectory final : public BackupContainerFileSystem,
                                            public ThreadUnsafeReferenceCounted<BackupContainerLocalDirectory> {
public:
	// Changes nothing on disk. A path that is not already absolute and link-resolved fails with
	// backup_invalid_url unless BACKUP_CONTAINER_LOCAL_ALLOW_RELATIVE_PATH is set.
	BackupContainerLocalDirectory(const std::string& url, const Optional<std::string>& encryptionKeyFileName);

	void addReference() override { ThreadUnsafeReferenceCounted<BackupContainerLocalDirectory>::addReference(); }
	void releaseReference() override {
		ThreadUnsafeReferenceCounted<BackupContainerLocalDirectory>::releaseReference();
	}

	static std::string getURLFormat() { return "file://</path/to/base/dir/>"; }
	// Every sub-directory of the base directory, as a URL, in byte order.
	static Future<std::vector<std::string>> listURLs(const std::string& baseURL);

	Future<Void> create() override;
	Future<bool> exists() override;
	Future<Reference<IAsyncFile>> readFile(const std::string& path) override;
	// Refuses (backup_invalid_url) a directory that holds no snapshot and no log.
	Future<Void> deleteContainer(int* pNumDeleted) override;
	// The folder filter is not applied: every file below the path is listed, unsorted.
	Future<ListedFiles> listFiles(const std::string& path, FolderFilter folderFilter) override;
	Future<Reference<IBackupFile>> writeFile(const std::string& path) override;
	Future<Void> writeEntireFile(const std::string& path, const std::string& contents) override;
	Future<Void> deleteFile(const std::string& path) override;

	const std::string& directory() const { return m_path; }

	// The registration entries of IBackupContainer::backEnds.
	static Reference<IBackupContainer> open(const std::string& url, const Optional<std::string>& encryptionKeyFileName);

private:
	std::string m_path;
};
