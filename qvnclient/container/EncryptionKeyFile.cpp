// Reading and writing key files through the process's file system.
#include "qvnclient/container/EncryptionKeyFile.h"

#include <cstring>
#include <vector>

#include "flow/actor/Actor.h"
#include "flow/actor/DeterministicRandom.h"
#include "flow/actor/Error.h"
#include "flow/tls/StreamCipher.h"
#include "flow/trace/Trace.h"

Future<Void> readEncryptionKey(std::string encryptionKeyFileName) {
	StreamCipherKey* key = StreamCipherKey::getGlobalCipherKey();
	const int keySize = key->size();
	Reference<IAsyncFile> file;
	Optional<Error> openFailure;
	try {
		// Read-only: the file is meant to be 0400, and this file stack opens anything else
		// read-write.
		Future<Reference<IAsyncFile>> opening =
		    IAsyncFileSystem::filesystem()->open(encryptionKeyFileName, IAsyncFile::OPEN_READONLY, 0400);
		file = co_await opening;
	} catch (Error& e) {
		openFailure = e;
	}
	if (openFailure.present()) {
		TraceEvent(SevWarnAlways, "FailedToOpenEncryptionKeyFile")
		    .error(openFailure.get())
		    .detail("FileName", encryptionKeyFileName);
		throw openFailure.get();
	}
	std::vector<uint8_t> bytes(size_t(keySize), 0);
	Future<int> reading = file->read(bytes.data(), keySize, 0);
	const int bytesRead = co_await reading;
	if (bytesRead != keySize) {
		TraceEvent(SevWarnAlways, "InvalidEncryptionKeyFileSize")
		    .detail("ExpectedSize", keySize)
		    .detail("ActualSize", bytesRead);
		throw invalid_encryption_key_file();
	}
	if (StreamCipherKey::isGlobalKeyLoaded()) {
		if (std::memcmp(key->data(), bytes.data(), size_t(keySize)) != 0) {
			TraceEvent(SevWarnAlways, "ConflictingEncryptionKeyFile").detail("FileName", encryptionKeyFileName);
			throw invalid_encryption_key_file();
		}
		co_return Void();
	}
	std::memcpy(key->data(), bytes.data(), size_t(keySize));
	std::memset(bytes.data(), 0, bytes.size());
	StreamCipherKey::markGlobalKeyLoaded();
	co_return Void();
}

Future<Void> createTestEncryptionKeyFile(std::string filename) {
	Future<Reference<IAsyncFile>> opening = IAsyncFileSystem::filesystem()->open(
	    filename, IAsyncFile::OPEN_ATOMIC_WRITE_AND_CREATE | IAsyncFile::OPEN_READWRITE | IAsyncFile::OPEN_CREATE,
	    0600);
	Reference<IAsyncFile> file = co_await opening;
	std::vector<uint8_t> key(32);
	deterministicRandom()->fillBytes(key.data(), int(key.size()));
	Future<Void> written = file->write(key.data(), int(key.size()), 0);
	co_await written;
	// The file stack may write whole pages; the key file is the key and nothing else.
	Future<Void> truncated = file->truncate(int64_t(key.size()));
	co_await truncated;
	Future<Void> synced = file->sync();
	co_await synced;
	co_return Void();
}

Future<Void> writeEntireFileFallback(Reference<BackupContainerFileSystem> container, std::string fileName,
                                     std::string fileContents) {
	Future<Reference<IBackupFile>> opening = container->writeFile(fileName);
	Reference<IBackupFile> file = co_await opening;
	Future<Void> appended = file->append(fileContents.data(), int(fileContents.size()));
	co_await appended;
	Future<Void> finished = file->finish();
	co_await finished;
	co_return Void();
}
