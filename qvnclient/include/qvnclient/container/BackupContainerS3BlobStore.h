// BackupContainerS3BlobStore: the backup container behind "blobstore://" URLs, kept as objects of
// one bucket. A container named N keeps its files under "data/N/" and its index entry, the empty
// object "backups/N", whose presence is what exists() reports. Opened through
// IBackupContainer::openFromUrl.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "flow/util/Reference.h"
#include "qvnclient/container/BackupContainerFileSystem.h"
#include "qvnclient/s3/S3BlobStore.h"

class BackupContainerS3BlobStore final : public BackupContainerFileSystem,
                                         public ThreadUnsafeReferenceCounted<BackupContainerS3BlobStore> {
public:
	// Only the parameter "bucket" is taken from `params`; any other fails with backup_invalid_url.
	BackupContainerS3BlobStore(Reference<S3BlobStoreEndpoint> store, const std::string& name,
	                           const std::map<std::string, std::string>& params,
	                           const Optional<std::string>& encryptionKeyFileName, bool isBackup = true);

	void addReference() override { ThreadUnsafeReferenceCounted<BackupContainerS3BlobStore>::addReference(); }
	void releaseReference() override { ThreadUnsafeReferenceCounted<BackupContainerS3BlobStore>::releaseReference(); }

	static std::string getURLFormat();
	// The URLs of the containers whose index entries the bucket holds.
	static Future<std::vector<std::string>> listURLs(Reference<S3BlobStoreEndpoint> store, std::string bucket);

	std::string bucketName() const { return m_bucket; }
	std::string dataObjectName(const std::string& path) const;
	std::string indexObjectName() const;
	const Reference<S3BlobStoreEndpoint>& store() const { return m_store; }

	Future<Void> create() override;
	Future<bool> exists() override;
	Future<Reference<IAsyncFile>> readFile(const std::string& path) override;
	Future<Void> deleteContainer(int* pNumDeleted) override;
	Future<ListedFiles> listFiles(const std::string& path, FolderFilter folderFilter) override;
	Future<Reference<IBackupFile>> writeFile(const std::string& path) override;
	Future<Void> writeEntireFile(const std::string& path, const std::string& contents) override;
	Future<Void> deleteFile(const std::string& path) override;

	// The registration entries of IBackupContainer::backEnds.
	static Reference<IBackupContainer> open(const std::string& url, const Optional<std::string>& proxy,
	                                        const Optional<std::string>& encryptionKeyFileName, bool isBackup);
	static Future<std::vector<std::string>> listContainerUrls(const std::string& baseURL,
	                                                          const Optional<std::string>& proxy);

private:
	Reference<S3BlobStoreEndpoint> m_store;
	std::string m_name;
	std::string m_bucket;
	bool m_isBackup;
};
