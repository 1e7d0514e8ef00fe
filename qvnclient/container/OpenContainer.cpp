// Opening containers by URL: the process-wide cache keyed by the exact URL text, the choice of
// back end by prefix, and the "BackupContainer" trace of every failure (URLs without secrets).
#include <cctype>
#include <map>

#include "flow/actor/Actor.h"
#include "flow/actor/Error.h"
#include "flow/trace/Trace.h"
#include "qvnclient/container/BackupContainerFileSystem.h"
#include "qvnclient/container/BackupContainerLocalDirectory.h"
#include "qvnclient/container/BackupContainerS3BlobStore.h"
#include "qvnrpc/http/RedactedUrl.h"

namespace {
IBackupContainer::BackEnds builtInBackEnds() {
	IBackupContainer::BackEnds b;
	b.openLocalDirectory = &BackupContainerLocalDirectory::open;
	b.listLocalDirectory = &BackupContainerLocalDirectory::listURLs;
	b.localDirectoryFormat = BackupContainerLocalDirectory::getURLFormat();
	b.openBlobStore = &BackupContainerS3BlobStore::open;
	b.listBlobStore = &BackupContainerS3BlobStore::listContainerUrls;
	b.blobStoreFormat = BackupContainerS3BlobStore::getURLFormat();
	return b;
}
} // namespace

IBackupContainer::BackEnds IBackupContainer::backEnds = builtInBackEnds();
Optional<std::string> processWideProxy;

namespace {

const std::string localPrefix = "file://";
const std::string blobPrefix = "blobstore://";

std::map<std::string, Reference<IBackupContainer>>& openedContainers() {
	static std::map<std::string, Reference<IBackupContainer>> cache;
	return cache;
}

// A back end this program was built without.
template <class F>
F registered(F backEnd) {
	if (!backEnd) {
		IBackupContainer::lastOpenError = "no back end for this kind of URL";
		throw backup_invalid_url();
	}
	return backEnd;
}

void traceFailure(const Error& e, const char* description, const std::string& url) {
	TraceEvent event(SevWarn, "BackupContainer");
	event.setError(e).detail("Description", description).detail("URL", redactedUrl(url));
	if (e.code() == error_code_backup_invalid_url) event.detail("LastOpenError", IBackupContainer::lastOpenError);
}

Future<std::vector<std::string>> listContainersImpl(std::string baseURL, Optional<std::string> proxy) {
	Optional<Error> failure;
	try {
		Future<std::vector<std::string>> listing;
		if (baseURL.starts_with(localPrefix)) {
			listing = registered(IBackupContainer::backEnds.listLocalDirectory)(baseURL);
		} else if (baseURL.starts_with(blobPrefix)) {
			listing = registered(IBackupContainer::backEnds.listBlobStore)(baseURL, proxy);
		} else {
			IBackupContainer::lastOpenError = "invalid URL prefix";
			throw backup_invalid_url();
		}
		std::vector<std::string> urls = co_await listing;
		co_return urls;
	} catch (...) {
		failure = currentError();
	}
	if (failure.get().code() != error_code_operation_cancelled)
		traceFailure(failure.get(), "Invalid backup container URL prefix.  See help.", baseURL);
	throw failure.get();
}

} // namespace

void IBackupContainer::checkBlobResource(const std::string& resource) {
	if (resource.empty()) throw backup_invalid_url();
	for (unsigned char c : resource)
		if (!std::isalnum(c) && c != '-' && c != '.' && c != '/' && c != '_') throw backup_invalid_url();
}

Reference<IBackupContainer> IBackupContainer::openCached(std::map<std::string, Reference<IBackupContainer>>& cache,
                                                         const std::string& url, const Optional<std::string>& proxy,
                                                         const Optional<std::string>& encryptionKeyFileName,
                                                         bool isBackup) {
	Reference<IBackupContainer>& entry = cache[url];
	if (entry.isValid()) {
		// One process, one key: a second key file for an open container is not taken up.
		if (encryptionKeyFileName.present() && encryptionKeyFileName != entry->encryptionKeyFileName)
			TraceEvent(SevWarnAlways, "BackupContainerKeyFileIgnored")
			    .detail("URL", redactedUrl(url))
			    .detail("KeyFile", encryptionKeyFileName.get());
		return entry;
	}
	try {
		Reference<IBackupContainer> opened;
		if (url.starts_with(localPrefix)) {
			opened = registered(backEnds.openLocalDirectory)(url, encryptionKeyFileName);
		} else if (url.starts_with(blobPrefix)) {
			const Optional<std::string> chosenProxy = proxy.present() ? proxy : processWideProxy;
			opened = registered(backEnds.openBlobStore)(url, chosenProxy, encryptionKeyFileName, isBackup);
		} else {
			lastOpenError = "invalid URL prefix";
			throw backup_invalid_url();
		}
		opened->encryptionKeyFileName = encryptionKeyFileName;
		opened->url = url;
		entry = opened;
		return opened;
	} catch (Error& e) {
		if (e.code() != error_code_operation_cancelled)
			traceFailure(e, "Invalid container specification.  See help.", url);
		throw;
	}
}

Reference<IBackupContainer> IBackupContainer::openFromUrl(const std::string& url, const Optional<std::string>& proxy,
                                                          const Optional<std::string>& encryptionKeyFileName) {
	return openCached(openedContainers(), url, proxy, encryptionKeyFileName, true);
}

Reference<BackupContainerFileSystem>
BackupContainerFileSystem::openFileSystemFromUrl(const std::string& url, const Optional<std::string>& proxy,
                                                 const Optional<std::string>& encryptionKeyFileName, bool isBackup) {
	static std::map<std::string, Reference<IBackupContainer>> cache;
	// Every back end is a file-system container.
	return openCached(cache, url, proxy, encryptionKeyFileName, isBackup).castTo<BackupContainerFileSystem>();
}

Future<std::vector<std::string>> IBackupContainer::listContainers(const std::string& baseURL,
                                                                  const Optional<std::string>& proxy) {
	return listContainersImpl(baseURL, proxy);
}

std::vector<std::string> IBackupContainer::urlFormatHelp() {
	return {backEnds.localDirectoryFormat, backEnds.blobStoreFormat};
}
