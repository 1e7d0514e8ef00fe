// The local-directory back end: the container life-cycle scenario plain and encrypted, with fault
// injection off and on, then the on-disk tree; path checks at opening; listings that hide files
// being written; the writer's temporary names and sizes.
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "flow/actor/Actor.h"
#include "flow/actor/Assert.h"
#include "flow/actor/Buggify.h"
#include "flow/actor/UnitTest.h"
#include "flow/platform/DirectoryListing.h"
#include "flow/platform/Files.h"
#include "flow/platform/Path.h"
#include "flow/tls/StreamCipher.h"
#include "qvnclient/container/BackupContainerLocalDirectory.h"
#include "qvnclient/container/EncryptionKeyFile.h"
#include "support/BackupContainerScenario.h"
#include "support/ScratchDirectory.h"

namespace {

// Every regular file below the directory, relative to it.
std::vector<std::string> filesOnDisk(const std::string& dir) {
	std::vector<std::string> all;
	findFilesRecursively(dir, all);
	for (std::string& f : all)
		f = f.substr(dir.size() + 1);
	return all;
}

Future<Void> runScenarios(std::string root, Optional<std::string> keyFile) {
	const bool wasEnabled = buggifyKindEnabled(BuggifyKind::General);
	for (int run = 0; run < 4; ++run) {
		setBuggifyEnabled(run >= 2, BuggifyKind::General);
		const std::string dir = joinPath(root, "c" + std::to_string(run));
		auto c = makeReference<BackupContainerLocalDirectory>("file://" + dir, keyFile);
		Future<Void> scenario = backup_test::testBackupContainer(c);
		co_await ready(scenario);
		setBuggifyEnabled(wasEnabled, BuggifyKind::General);
		if (scenario.isError()) throw scenario.getError();
		// Deleting the container removed the directory with every temporary file in it.
		ASSERT(findDirectories(dir).empty());
	}
	co_return Void();
}

} // namespace

TEST_CASE("/backup/containers/localdir/unencrypted") {
	ScratchDirectory scratch;
	co_await runScenarios(abspath(scratch.path()), Optional<std::string>());
	co_return Void();
}

TEST_CASE("/backup/containers/localdir/encrypted") {
	ScratchDirectory scratch;
	const std::string root = abspath(scratch.path());
	const std::string keyFile = joinPath(root, "backup.key");
	// The process key never changes once loaded: reuse it when another test loaded one.
	if (StreamCipherKey::isGlobalKeyLoaded()) {
		StreamCipherKey* key = StreamCipherKey::getGlobalCipherKey();
		writeFileBytes(keyFile, key->data(), uint64_t(key->size()));
	} else {
		co_await createTestEncryptionKeyFile(keyFile);
	}
	co_await runScenarios(root, keyFile);

	// The bytes on disk are not the bytes written.
	auto c = makeReference<BackupContainerLocalDirectory>("file://" + joinPath(root, "e"), keyFile);
	co_await c->create();
	const std::string plain(4096, 'p');
	co_await c->writeEntireFile("properties/x", plain);
	ASSERT(readFileBytes(joinPath(root, "e/properties/x"), 1 << 20).find("pppppppp") == std::string::npos);
	Reference<IAsyncFile> in = co_await c->readFile("properties/x");
	std::string back(plain.size(), '\0');
	const int n = co_await in->read(back.data(), int(back.size()), 0);
	ASSERT_EQ(size_t(n), plain.size());
	ASSERT(back == plain);
	co_return Void();
}

TEST_CASE("/backup/containers/localdir/paths") {
	ScratchDirectory scratch;
	const std::string root = abspath(scratch.path());
	createDirectory(joinPath(root, "real"));
	ASSERT(symlink(joinPath(root, "real").c_str(), joinPath(root, "link").c_str()) == 0);
	struct Case {
		std::string path;
		bool accepted;
	};
	const std::vector<Case> cases = {
	    {root + "/real", true},    {root + "/real/", true},  {root + "/real//", true},        {root + "/link", false},
	    {root + "/./real", false}, {root + "//real", false}, {root + "/real/../real", false}, {"backups/b1", false},
	};
	for (const Case& k : cases) {
		IBackupContainer::lastOpenError.clear();
		int code = 0;
		try {
			auto c = makeReference<BackupContainerLocalDirectory>("file://" + k.path, Optional<std::string>());
			ASSERT(c->directory() == root + "/real");
		} catch (...) {
			Error e = currentError();
			code = e.code();
		}
		ASSERT_EQ(code, k.accepted ? 0 : int(error_code_backup_invalid_url));
		if (!k.accepted) {
			std::string trimmed = k.path;
			while (trimmed.back() == '/')
				trimmed.pop_back();
			ASSERT(IBackupContainer::lastOpenError ==
			       "Backup path '" + trimmed + "' must be the absolute path '" + abspath(trimmed) + "'");
		}
	}

	// listURLs: sub-directories in byte order, plain files left out; a relative base is io_error.
	createDirectory(joinPath(root, "list/b"));
	createDirectory(joinPath(root, "list/a"));
	writeFileBytes(joinPath(root, "list/f"), "x");
	std::vector<std::string> urls = co_await BackupContainerLocalDirectory::listURLs("file://" + root + "/list/");
	ASSERT(urls == std::vector<std::string>({"file://" + root + "/list/a", "file://" + root + "/list/b"}));
	int listCode = 0;
	try {
		BackupContainerLocalDirectory::listURLs("file://list");
	} catch (...) {
		Error e = currentError();
		listCode = e.code();
	}
	ASSERT_EQ(listCode, int(error_code_io_error));

	// The built-in back end answers file:// URLs.
	Reference<IBackupContainer> opened =
	    IBackupContainer::openFromUrl("file://" + root + "/real", Optional<std::string>(), Optional<std::string>());
	ASSERT(opened.castTo<BackupContainerLocalDirectory>()->directory() == root + "/real");
	co_return Void();
}

TEST_CASE("/backup/containers/localdir/files") {
	ScratchDirectory scratch;
	const std::string dir = joinPath(abspath(scratch.path()), "c");
	auto c = makeReference<BackupContainerLocalDirectory>("file://" + dir, Optional<std::string>());
	co_await c->create();
	ASSERT(!(co_await c->exists()));
	ListedFiles none = co_await c->listFiles("", FolderFilter());
	ASSERT(none.empty());

	// A writer three directories deep: under its temporary name until finished.
	Reference<IBackupFile> f = co_await c->writeFile("logs/a/b/f");
	const std::string chunk(600000, 'q');
	for (int i = 1; i <= 4; ++i) {
		co_await f->append(chunk.data(), int(chunk.size()));
		ASSERT_EQ(f->size(), int64_t(i) * 600000);
	}
	std::vector<std::string> before = filesOnDisk(dir);
	ASSERT_EQ(before.size(), size_t(1));
	ASSERT(before[0].starts_with("logs/a/b/f.") && before[0].ends_with(".temp.part"));
	ASSERT_EQ(before[0].size(), std::string("logs/a/b/f.").size() + 32 + std::string(".temp.part").size());
	ListedFiles hidden = co_await c->listFiles("", FolderFilter());
	ASSERT(hidden.empty());
	ASSERT(co_await c->exists());
	co_await f->finish();
	ASSERT(filesOnDisk(dir) == std::vector<std::string>({"logs/a/b/f"}));
	ASSERT(readFileBytes(joinPath(dir, "logs/a/b/f"), 4 << 20) == chunk + chunk + chunk + chunk);

	// An empty writer leaves an empty file; hidden suffixes need five characters.
	Reference<IBackupFile> empty = co_await c->writeFile("e");
	co_await empty->finish();
	writeFileBytes(joinPath(dir, ".part"), "1");
	writeFileBytes(joinPath(dir, "x.temp"), "1");
	writeFileBytes(joinPath(dir, "abcd"), "12");
	writeFileBytes(joinPath(dir, "y.tmp"), "123");
	ListedFiles listed = co_await c->listFiles("", [](const std::string&) { return false; });
	std::sort(listed.begin(), listed.end());
	ASSERT(listed == ListedFiles({{"abcd", 2}, {"e", 0}, {"logs/a/b/f", 2400000}, {"y.tmp", 3}}));
	ListedFiles below = co_await c->listFiles("logs/", FolderFilter());
	ASSERT(below == ListedFiles({{"logs/a/b/f", 2400000}}));

	co_await c->deleteFile("abcd");
	co_await c->deleteFile("abcd");
	ASSERT(!fileExists(joinPath(dir, "abcd")));

	// Without a snapshot or a log this is not taken for a container: nothing is erased.
	Future<Void> refused = c->deleteContainer(nullptr);
	co_await ready(refused);
	ASSERT(refused.isError() && refused.getError().code() == error_code_backup_invalid_url);
	ASSERT(fileExists(joinPath(dir, "e")));
	co_return Void();
}
