// The local-directory back end and its file writer: paths checked to be absolute at opening,
// listings that hide files still being written, and writers that fill fixed-size blocks of a
// temporary file, then truncate, sync and rename it to its final name.
#include "qvnclient/container/BackupContainerLocalDirectory.h"

#include <cstdlib>

#include "flow/actor/Actor.h"
#include "flow/actor/Assert.h"
#include "flow/actor/Buggify.h"
#include "flow/actor/DeterministicRandom.h"
#include "flow/actor/Error.h"
#include "flow/actor/GenericActors.h"
#include "flow/memory/VectorRef.h"
#include "flow/net/Network.h"
#include "flow/platform/DirectoryListing.h"
#include "flow/platform/Files.h"
#include "flow/platform/Path.h"
#include "flow/platform/Threads.h"
#include "flow/trace/Trace.h"
#include "qvnclient/container/DescribeBackup.h"
#include "qvnclient/container/EncryptionKeyFile.h"
#include "qvnclient/knobs/KnobCollections.h"
#include "qvnrpc/file/AsyncFileReadAheadCache.h"

namespace {

const std::string localPrefix = "file://";

struct CheckedPath {
	std::string path;
	std::string absolutePath;
};

// The path part of the URL without trailing separators, and its absolute, link-resolved form.
CheckedPath splitUrl(const std::string& url) {
	if (!url.starts_with(localPrefix))
		TraceEvent(SevWarn, "BackupContainerLocalDirectory")
		    .detail("Description", "Invalid URL for BackupContainerLocalDirectory")
		    .detail("URL", url);
	std::string path = url.size() > localPrefix.size() ? url.substr(localPrefix.size()) : std::string();
	while (!path.empty() && (path.back() == '/' || path.back() == '\\'))
		path.pop_back();
	if (path.empty()) throw platform_error();
	std::string absolutePath = abspath(path, true, false);
	return {std::move(path), std::move(absolutePath)};
}

// The path to use, or nothing when a path that is not absolute and link-resolved is refused
// (traced); the knob lets such a path through in its absolute form.
Optional<std::string> usablePath(const std::string& url, const CheckedPath& p) {
	if (g_network->isSimulated() || p.path == p.absolutePath) return p.path;
	if (CLIENT_KNOBS->BACKUP_CONTAINER_LOCAL_ALLOW_RELATIVE_PATH) return p.absolutePath;
	TraceEvent(SevWarn, "BackupContainerLocalDirectory")
	    .detail("Description", "Backup path must be absolute (e.g. file:///some/path)")
	    .detail("URL", url)
	    .detail("Path", p.path)
	    .detail("AbsolutePath", p.absolutePath);
	return Optional<std::string>();
}

bool hiddenName(const std::string& f) {
	return f.size() >= 5 && (f.ends_with(".part") || f.ends_with(".temp"));
}

Future<ListedFiles> listFilesImpl(std::string path, std::string root) {
	std::vector<std::string> files;
	Future<Void> walking = platform::findFilesRecursivelyAsync(joinPath(root, path), &files);
	co_await walking;
	ListedFiles listed;
	for (const std::string& f : files) {
		if (hiddenName(f)) continue;
		if (g_network->isSimulated() && f.ends_with(".lnk")) continue;
		listed.emplace_back(f.substr(root.size() + 1), fileSize(f));
	}
	co_return listed;
}

// One file being written: appends gather in a buffer that is written out one block at a time at
// increasing offsets; finish writes the rest and moves the file to its final name.
class LocalBackupFile final : public IBackupFile, public ThreadUnsafeReferenceCounted<LocalBackupFile> {
public:
	LocalBackupFile(std::string fileName, Reference<IAsyncFile> file, std::string finalFullPath)
	    : IBackupFile(std::move(fileName)), m_file(std::move(file)), m_finalFullPath(std::move(finalFullPath)) {
		m_blockSize = CLIENT_KNOBS->BACKUP_LOCAL_FILE_WRITE_BLOCK;
		if (BUGGIFY) m_blockSize = deterministicRandom()->uniformInt(100, 20000);
		// Room for one block up front.
		m_buffer.resize(m_buffer.arena(), m_blockSize);
		m_buffer.resize(m_buffer.arena(), 0);
	}

	void addReference() override { ThreadUnsafeReferenceCounted<LocalBackupFile>::addReference(); }
	void releaseReference() override { ThreadUnsafeReferenceCounted<LocalBackupFile>::releaseReference(); }

	Future<Void> append(const void* data, int len) override {
		m_buffer.append(m_buffer.arena(), static_cast<const uint8_t*>(data), len);
		// Exactly one block per append: whatever lies beyond it waits for later appends.
		if (m_buffer.size() >= m_blockSize) return flush(m_blockSize);
		return Void();
	}

	Future<Void> finish() override { return finishImpl(Reference<LocalBackupFile>::addRef(this)); }

	int64_t size() const override { return m_writeOffset + m_buffer.size(); }

private:
	Future<Void> flush(int size) {
		if (size == 0) return Void();
		ASSERT(size <= m_buffer.size());
		Standalone<VectorRef<uint8_t>> old = m_buffer;
		m_buffer = Standalone<VectorRef<uint8_t>>();
		m_buffer.append(m_buffer.arena(), old.begin() + size, old.size() - size);
		Future<Void> written = m_file->write(old.begin(), size, m_writeOffset);
		// The write finishes even when nobody waits for it, and reads from the old buffer.
		Future<Void> r = uncancellable(holdWhile(old, written));
		m_writeOffset += size;
		return r;
	}

	static Future<Void> finishImpl(Reference<LocalBackupFile> self) {
		Future<Void> flushed = self->flush(self->m_buffer.size());
		co_await flushed;
		Future<Void> truncated = self->m_file->truncate(self->size());
		co_await truncated;
		Future<Void> synced = self->m_file->sync();
		co_await synced;
		const std::string name = self->m_file->getFilename();
		self->m_file.clear();
		Future<Void> renamed = IAsyncFileSystem::filesystem()->renameFile(name, self->m_finalFullPath);
		co_await renamed;
		co_return Void();
	}

	Reference<IAsyncFile> m_file;
	Standalone<VectorRef<uint8_t>> m_buffer;
	int64_t m_writeOffset = 0;
	std::string m_finalFullPath;
	int m_blockSize = 0;
};

Future<Void> deleteContainerImpl(Reference<BackupContainerLocalDirectory> self, int* pNumDeleted) {
	Future<BackupDescription> describing = self->describeBackup(false, invalidVersion);
	BackupDescription desc = co_await describing;
	// An empty or foreign directory is not taken for a container: nothing is erased.
	if (desc.snapshots.empty() && !desc.minLogBeginVersion.present()) throw backup_invalid_url();
	const int count = eraseDirectoryRecursive(self->directory());
	if (pNumDeleted) *pNumDeleted = count;
	co_return Void();
}

} // namespace

BackupContainerLocalDirectory::BackupContainerLocalDirectory(const std::string& url,
                                                             const Optional<std::string>& encryptionKeyFileName) {
	startEncryptionKeyLoad(encryptionKeyFileName);
	const CheckedPath p = splitUrl(url);
	const Optional<std::string> usable = usablePath(url, p);
	if (!usable.present()) {
		lastOpenError = "Backup path '" + p.path + "' must be the absolute path '" + p.absolutePath + "'";
		throw backup_invalid_url();
	}
	m_path = usable.get();
}

Reference<IBackupContainer> BackupContainerLocalDirectory::open(const std::string& url,
                                                                const Optional<std::string>& encryptionKeyFileName) {
	return makeReference<BackupContainerLocalDirectory>(url, encryptionKeyFileName);
}

Future<std::vector<std::string>> BackupContainerLocalDirectory::listURLs(const std::string& baseURL) {
	const CheckedPath p = splitUrl(baseURL);
	const Optional<std::string> usable = usablePath(baseURL, p);
	if (!usable.present()) throw io_error();
	std::vector<std::string> urls;
	for (const std::string& name : findDirectories(usable.get()))
		if (name != "." && name != "..") urls.push_back(localPrefix + joinPath(usable.get(), name));
	return urls;
}

Future<Void> BackupContainerLocalDirectory::create() {
	// Directories come into being with the first file written.
	if (hasEncryptionKey()) return encryptionKeyReady();
	return Void();
}

Future<bool> BackupContainerLocalDirectory::exists() {
	// A directory that opens for listing shows at least "." and "..".
	return !findDirectories(m_path).empty();
}

Future<Reference<IAsyncFile>> BackupContainerLocalDirectory::readFile(const std::string& path) {
	int64_t flags = IAsyncFile::OPEN_READONLY | IAsyncFile::OPEN_UNCACHED | IAsyncFile::OPEN_NO_AIO;
	if (hasEncryptionKey()) flags |= IAsyncFile::OPEN_ENCRYPTED;
	Future<Reference<IAsyncFile>> f = IAsyncFileSystem::filesystem()->open(joinPath(m_path, path), flags, 0644);
	if (!g_network->isSimulated()) return f;
	// Simulated runs read through the block cache with varied shapes; range and log file names end
	// in their block size.
	int blockSize = 0;
	if (const size_t comma = path.rfind(','); comma != std::string::npos)
		blockSize = std::atoi(path.c_str() + comma + 1);
	if (blockSize <= 0) blockSize = deterministicRandom()->uniformInt(10000, 1000000);
	if (deterministicRandom()->uniform01() < 0.01) blockSize /= deterministicRandom()->uniformInt(1, 3);
	ASSERT(blockSize > 0);
	return map(f, [blockSize](Reference<IAsyncFile> opened) {
		const int readAhead = deterministicRandom()->uniformInt(0, 3);
		const int reads = deterministicRandom()->uniformInt(1, 3);
		const int cacheSize = deterministicRandom()->uniformInt(0, 3);
		return Reference<IAsyncFile>(
		    new AsyncFileReadAheadCache(std::move(opened), blockSize, readAhead, reads, cacheSize));
	});
}

Future<Void> BackupContainerLocalDirectory::deleteContainer(int* pNumDeleted) {
	return deleteContainerImpl(Reference<BackupContainerLocalDirectory>::addRef(this), pNumDeleted);
}

Future<ListedFiles> BackupContainerLocalDirectory::listFiles(const std::string& path, FolderFilter) {
	return listFilesImpl(path, m_path);
}

Future<Reference<IBackupFile>> BackupContainerLocalDirectory::writeFile(const std::string& path) {
	int64_t flags = IAsyncFile::OPEN_READWRITE | IAsyncFile::OPEN_CREATE | IAsyncFile::OPEN_ATOMIC_WRITE_AND_CREATE |
	                IAsyncFile::OPEN_UNCACHED | IAsyncFile::OPEN_NO_AIO;
	if (hasEncryptionKey()) flags |= IAsyncFile::OPEN_ENCRYPTED;
	const std::string fullPath = joinPath(m_path, path);
	createDirectory(parentDirectory(fullPath, true, false));
	const std::string temp = fullPath + "." + deterministicRandom()->randomUID().toString() + ".temp";
	Future<Reference<IAsyncFile>> opening = IAsyncFileSystem::filesystem()->open(temp, flags, 0644);
	return map(opening, [path, fullPath](Reference<IAsyncFile> f) {
		return Reference<IBackupFile>(new LocalBackupFile(path, std::move(f), fullPath));
	});
}

Future<Void> BackupContainerLocalDirectory::writeEntireFile(const std::string& path, const std::string& contents) {
	return writeEntireFileFallback(Reference<BackupContainerFileSystem>::addRef(this), path, contents);
}

Future<Void> BackupContainerLocalDirectory::deleteFile(const std::string& path) {
	::deleteFile(joinPath(m_path, path));
	return Void();
}
