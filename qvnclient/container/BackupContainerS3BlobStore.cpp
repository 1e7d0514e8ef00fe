// The blob-store container: index entry and data objects in one bucket, reads stacked as blob
// object, then decryption, then the read-ahead cache; writes through the part-by-part writer,
// encrypted when the container is.
#include "qvnclient/container/BackupContainerS3BlobStore.h"

#include <fmt/format.h>

#include "flow/actor/Actor.h"
#include "flow/actor/Assert.h"
#include "flow/actor/Error.h"
#include "flow/trace/Trace.h"
#include "qvnclient/container/AsyncFileS3BlobStore.h"
#include "qvnrpc/file/AsyncFileEncrypted.h"
#include "qvnrpc/file/AsyncFileReadAheadCache.h"
#include "qvnrpc/http/RedactedUrl.h"

namespace {

const std::string dataFolder = "data";
const std::string indexFolder = "backups";
const std::string defaultBucket = "QVN_BACKUPS_V2";

class BlobBackupFile final : public IBackupFile, public ThreadUnsafeReferenceCounted<BlobBackupFile> {
public:
	BlobBackupFile(std::string fileName, Reference<IAsyncFile> file)
	  : IBackupFile(std::move(fileName)), m_file(std::move(file)) {}

	void addReference() override { ThreadUnsafeReferenceCounted<BlobBackupFile>::addReference(); }
	void releaseReference() override { ThreadUnsafeReferenceCounted<BlobBackupFile>::releaseReference(); }

	Future<Void> append(const void* data, int len) override {
		Future<Void> r = m_file->write(data, len, m_offset);
		m_offset += len;
		return r;
	}
	Future<Void> finish() override { return finishImpl(Reference<BlobBackupFile>::addRef(this)); }
	int64_t size() const override { return m_offset; }

private:
	static Future<Void> finishImpl(Reference<BlobBackupFile> self) {
		Future<Void> synced = self->m_file->sync();
		co_await synced;
		// The writer keeps every part's bytes until it goes.
		self->m_file.clear();
		co_return Void();
	}

	Reference<IAsyncFile> m_file;
	int64_t m_offset = 0;
};

Future<Void> createImpl(Reference<BackupContainerS3BlobStore> self) {
	Future<Void> bucket = self->store()->createBucket(self->bucketName());
	co_await bucket;
	Future<bool> checking = self->store()->objectExists(self->bucketName(), self->indexObjectName());
	const bool present = co_await checking;
	if (!present) {
		Future<Void> writing = self->store()->writeEntireFile(self->bucketName(), self->indexObjectName(), "");
		co_await writing;
	}
	if (self->hasEncryptionKey()) {
		Future<Void> key = self->encryptionKeyReady();
		co_await key;
	}
	co_return Void();
}

Future<Void> deleteContainerImpl(Reference<BackupContainerS3BlobStore> self, int* pNumDeleted) {
	Future<bool> checking = self->store()->objectExists(self->bucketName(), self->indexObjectName());
	const bool present = co_await checking;
	if (!present) {
		TraceEvent(SevWarnAlways, "BackupContainerDoesNotExist").detail("URL", redactedUrl(self->getURL()));
		throw backup_does_not_exist();
	}
	Future<Void> deleting =
	    self->store()->deleteRecursively(self->bucketName(), self->dataObjectName(""), pNumDeleted, nullptr);
	co_await deleting;
	Future<Void> index = self->store()->deleteObject(self->bucketName(), self->indexObjectName());
	co_await index;
	co_return Void();
}

Future<ListedFiles> listFilesImpl(Reference<BackupContainerS3BlobStore> self, std::string path, FolderFilter filter) {
	const std::string prefix = self->dataObjectName(path);
	const size_t prefixTrim = self->dataObjectName("").size();
	std::function<bool(const std::string&)> descend = [filter, prefixTrim](const std::string& folderPath) {
		ASSERT(folderPath.size() >= prefixTrim);
		return !filter || filter(folderPath.substr(prefixTrim));
	};
	Future<S3BlobStoreEndpoint::ListResult> listing =
	    self->store()->listObjects(self->bucketName(), prefix, '/', std::numeric_limits<int>::max(), descend);
	S3BlobStoreEndpoint::ListResult result = co_await listing;
	ListedFiles files;
	for (const S3BlobStoreEndpoint::ListedObject& o : result.objects) {
		ASSERT(o.name.size() >= prefixTrim);
		files.emplace_back(o.name.substr(prefixTrim), o.size);
	}
	co_return files;
}

Future<std::vector<std::string>> listURLsImpl(Reference<S3BlobStoreEndpoint> store, std::string bucket) {
	const std::string prefix = indexFolder + "/";
	Future<S3BlobStoreEndpoint::ListResult> listing = store->listObjects(bucket, prefix, {}, 0, {});
	S3BlobStoreEndpoint::ListResult result = co_await listing;
	std::vector<std::string> urls;
	for (const S3BlobStoreEndpoint::ListedObject& o : result.objects)
		urls.push_back(store->getResourceUrl(o.name.substr(prefix.size()), "bucket=" + bucket));
	co_return urls;
}

} // namespace

BackupContainerS3BlobStore::BackupContainerS3BlobStore(Reference<S3BlobStoreEndpoint> store, const std::string& name,
                                                       const std::map<std::string, std::string>& params,
                                                       const Optional<std::string>& encryptionKeyFileName,
                                                       bool isBackup)
  : m_store(std::move(store)), m_name(name), m_bucket(defaultBucket), m_isBackup(isBackup) {
	startEncryptionKeyLoad(encryptionKeyFileName);
	for (const auto& [key, value] : params) {
		if (key == "bucket") {
			m_bucket = value;
			continue;
		}
		TraceEvent(SevWarn, "BackupContainerS3BlobStoreInvalidParameter").detail("Name", key).detail("Value", value);
		lastOpenError = fmt::format("Unknown URL parameter: '{}'", key);
		throw backup_invalid_url();
	}
}

std::string BackupContainerS3BlobStore::getURLFormat() {
	return S3BlobStoreEndpoint::getURLFormat(true) + " (Note: The 'bucket' parameter is required.)";
}

std::string BackupContainerS3BlobStore::dataObjectName(const std::string& path) const {
	std::string r = m_isBackup ? dataFolder + "/" : std::string();
	r += m_name;
	if (!m_name.empty() && m_name.back() == '/')
		r += path;
	else
		r += "/" + path;
	return r;
}

std::string BackupContainerS3BlobStore::indexObjectName() const {
	ASSERT(m_isBackup);
	return indexFolder + "/" + m_name;
}

Future<Void> BackupContainerS3BlobStore::create() {
	return createImpl(Reference<BackupContainerS3BlobStore>::addRef(this));
}

Future<bool> BackupContainerS3BlobStore::exists() {
	return m_store->objectExists(m_bucket, indexObjectName());
}

Future<Reference<IAsyncFile>> BackupContainerS3BlobStore::readFile(const std::string& path) {
	Reference<IAsyncFile> f = makeReference<AsyncFileS3BlobStoreRead>(m_store, m_bucket, dataObjectName(path));
	if (hasEncryptionKey()) f = makeReference<AsyncFileEncrypted>(f, AsyncFileEncrypted::Mode::READ_ONLY);
	const BlobStoreKnobs& k = m_store->knobs;
	if (k.enable_read_cache)
		f = Reference<IAsyncFile>(new AsyncFileReadAheadCache(f, k.read_block_size, k.read_ahead_blocks,
		                                                      k.concurrent_reads_per_file,
		                                                      k.read_cache_blocks_per_file));
	return f;
}

Future<Reference<IBackupFile>> BackupContainerS3BlobStore::writeFile(const std::string& path) {
	Reference<IAsyncFile> f = makeReference<AsyncFileS3BlobStoreWrite>(m_store, m_bucket, dataObjectName(path));
	if (hasEncryptionKey()) f = makeReference<AsyncFileEncrypted>(f, AsyncFileEncrypted::Mode::APPEND_ONLY);
	return Reference<IBackupFile>(new BlobBackupFile(path, f));
}

Future<Void> BackupContainerS3BlobStore::writeEntireFile(const std::string& path, const std::string& contents) {
	return m_store->writeEntireFile(m_bucket, dataObjectName(path), contents);
}

Future<Void> BackupContainerS3BlobStore::deleteFile(const std::string& path) {
	return m_store->deleteObject(m_bucket, dataObjectName(path));
}

Future<ListedFiles> BackupContainerS3BlobStore::listFiles(const std::string& path, FolderFilter folderFilter) {
	return listFilesImpl(Reference<BackupContainerS3BlobStore>::addRef(this), path, std::move(folderFilter));
}

Future<Void> BackupContainerS3BlobStore::deleteContainer(int* pNumDeleted) {
	return deleteContainerImpl(Reference<BackupContainerS3BlobStore>::addRef(this), pNumDeleted);
}

Future<std::vector<std::string>> BackupContainerS3BlobStore::listURLs(Reference<S3BlobStoreEndpoint> store,
                                                                      std::string bucket) {
	return listURLsImpl(std::move(store), std::move(bucket));
}

Reference<IBackupContainer> BackupContainerS3BlobStore::open(const std::string& url,
                                                             const Optional<std::string>& proxy,
                                                             const Optional<std::string>& encryptionKeyFileName,
                                                             bool isBackup) {
	std::string resource, error;
	std::map<std::string, std::string> params;
	Reference<S3BlobStoreEndpoint> store;
	try {
		store = S3BlobStoreEndpoint::fromUrl(url, proxy, &resource, &error, &params);
	} catch (Error& e) {
		if (e.code() == error_code_backup_invalid_url) lastOpenError = error;
		throw;
	}
	if (resource.empty()) {
		lastOpenError = "The URL resource is empty";
		throw backup_invalid_url();
	}
	try {
		checkBlobResource(resource);
	} catch (Error& e) {
		lastOpenError = "The URL resource contains characters that are not allowed";
		throw;
	}
	return makeReference<BackupContainerS3BlobStore>(store, resource, params, encryptionKeyFileName, isBackup);
}

Future<std::vector<std::string>> BackupContainerS3BlobStore::listContainerUrls(const std::string& baseURL,
                                                                               const Optional<std::string>& proxy) {
	std::string resource, error;
	std::map<std::string, std::string> params;
	Reference<S3BlobStoreEndpoint> store;
	try {
		store = S3BlobStoreEndpoint::fromUrl(baseURL, proxy, &resource, &error, &params);
	} catch (Error& e) {
		if (e.code() == error_code_backup_invalid_url) lastOpenError = error;
		throw;
	}
	// A container made only to learn the bucket, under the same parameter rules.
	BackupContainerS3BlobStore probe(store, resource, params, Optional<std::string>(), true);
	return listURLs(store, probe.bucketName());
}
