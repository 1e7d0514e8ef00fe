// IBackupFile and IBackupContainer: one file being written into a backup container, and a backup
// destination named by a URL. The file-system container (BackupContainerFileSystem.h) implements
// the container on list/read/write/delete primitives that its back ends supply.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "flow/actor/Future.h"
#include "flow/memory/Standalone.h"
#include "flow/memory/StringRef.h"
#include "flow/util/Optional.h"
#include "flow/util/Reference.h"
#include "flow/memory/KeyValueRef.h"
#include "flow/util/Void.h"
#include "qvnclient/types/KeyRange.h"
#include "qvnclient/types/Version.h"
#include "qvnrpc/file/IAsyncFile.h"

class IBackupFile {
public:
	explicit IBackupFile(std::string fileName) : fileName(std::move(fileName)) {}
	virtual ~IBackupFile() = default;
	// Ready when the bytes are taken.
	virtual Future<Void> append(const void* data, int len) = 0;
	// Ready when the file is complete and listed under its name.
	virtual Future<Void> finish() = 0;
	// Bytes appended so far.
	virtual int64_t size() const = 0;
	virtual void addReference() = 0;
	virtual void releaseReference() = 0;

	const std::string& getFileName() const { return fileName; }
	// The string's length as a big-endian 32-bit count, then its bytes.
	Future<Void> appendStringRefWithLen(Standalone<StringRef> s);

protected:
	std::string fileName;
};

struct BackupDescription;
struct BackupFileList;
struct ExpireStepProgress;
struct RestorableFileSet;

class IBackupContainer {
public:
	virtual ~IBackupContainer() = default;
	virtual void addReference() = 0;
	virtual void releaseReference() = 0;

	virtual Future<Void> create() = 0;
	virtual Future<bool> exists() = 0;
	virtual Future<Reference<IBackupFile>> writeLogFile(Version beginVersion, Version endVersion, int blockSize) = 0;
	virtual Future<Reference<IBackupFile>> writeRangeFile(Version snapshotBeginVersion, int snapshotFileCount,
	                                                      Version fileVersion, int blockSize) = 0;
	virtual Future<Reference<IBackupFile>> writeTaggedLogFile(Version beginVersion, Version endVersion, int blockSize,
	                                                          uint16_t tagId, int totalTags) = 0;
	// Fails with file_not_found when there is no such finished file.
	virtual Future<Reference<IAsyncFile>> readFile(const std::string& fileName) = 0;
	virtual Future<Void> deleteContainer(int* pNumDeleted) = 0;
	// Closes a snapshot with its manifest; entry i of beginEndKeys belongs to fileNames[i].
	virtual Future<Void> writeKeyspaceSnapshotFile(const std::vector<std::string>& fileNames,
	                                               const std::vector<std::pair<Key, Key>>& beginEndKeys,
	                                               int64_t totalBytes, bool includeKeyRanges) = 0;
	virtual Future<Void> expireData(Version expireEndVersion, bool force, ExpireStepProgress* progress,
	                                Version restorableBeginVersion) = 0;
	virtual Future<BackupDescription> describeBackup(bool deepScan, Version logStartVersionOverride) = 0;
	virtual Future<BackupFileList> dumpFileList(Version begin, Version end) = 0;
	virtual Future<Optional<RestorableFileSet>> getRestoreSet(Version targetVersion,
	                                                          std::vector<KeyRange> keyRangesFilter, bool logsOnly,
	                                                          Version beginVersion) = 0;

	const std::string& getURL() const { return url; }
	Optional<std::string> getEncryptionKeyFileName() const { return encryptionKeyFileName; }

	// The reason of the last failed open or listing; never cleared by a success.
	static std::string lastOpenError;

	// The container for `url`, opened once per exact URL text and kept until the process ends.
	// "file://" (case-sensitive) and "blobstore://" URLs go to their back end; anything else
	// fails with backup_invalid_url. A failed open is retried by the next call.
	static Reference<IBackupContainer> openFromUrl(const std::string& url, const Optional<std::string>& proxy,
	                                               const Optional<std::string>& encryptionKeyFileName);
	// The URLs of the containers under a base URL. Blob stores get only the given proxy.
	static Future<std::vector<std::string>> listContainers(const std::string& baseURL,
	                                                       const Optional<std::string>& proxy);
	static std::vector<std::string> urlFormatHelp();

	// What the back ends register. The blob-store opener parses the URL (with the proxy chosen
	// here), checks its resource with checkBlobResource and builds the container.
	struct BackEnds {
		Reference<IBackupContainer> (*openLocalDirectory)(const std::string& url,
		                                                  const Optional<std::string>& encryptionKeyFileName) = nullptr;
		Reference<IBackupContainer> (*openBlobStore)(const std::string& url, const Optional<std::string>& proxy,
		                                             const Optional<std::string>& encryptionKeyFileName,
		                                             bool isBackup) = nullptr;
		Future<std::vector<std::string>> (*listLocalDirectory)(const std::string& baseURL) = nullptr;
		Future<std::vector<std::string>> (*listBlobStore)(const std::string& baseURL,
		                                                  const Optional<std::string>& proxy) = nullptr;
		std::string localDirectoryFormat = "file://</path/to/base/dir/>";
		std::string blobStoreFormat = "blobstore://<api_key>:<secret>:<security_token>@<host>[:<port>]/<name>[?<param>="
		                              "<value>[&<param>=<value>]...] (Note: The 'bucket' parameter is required.)";
	};
	static BackEnds backEnds;
	// A blob container's name: not empty, only letters, digits, '-', '.', '/' and '_'.
	static void checkBlobResource(const std::string& resource);

protected:
	// Opens through the back ends, once per exact URL text in `cache`.
	static Reference<IBackupContainer> openCached(std::map<std::string, Reference<IBackupContainer>>& cache,
	                                              const std::string& url, const Optional<std::string>& proxy,
	                                              const Optional<std::string>& encryptionKeyFileName, bool isBackup);

	std::string url;
	Optional<std::string> encryptionKeyFileName;
};

// The process's default proxy for blob stores (from --proxy or the environment); set by the
// command-line front end.
extern Optional<std::string> processWideProxy;
