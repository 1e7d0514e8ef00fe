// Opening by URL with stand-in back ends: the cache keyed by the exact text, failed opens retried,
// the case-sensitive prefixes, lastOpenError, and traces that never show a URL's secret.
#include <string>
#include <vector>

#include "flow/actor/Actor.h"
#include "flow/actor/Assert.h"
#include "flow/actor/DeterministicRandom.h"
#include "flow/actor/UnitTest.h"
#include "flow/trace/TraceEventCapture.h"
#include "support/MemoryBackupContainer.h"

namespace {

int opens = 0;
Optional<std::string> proxySeen;

Reference<IBackupContainer> openLocal(const std::string& url, const Optional<std::string>&) {
	++opens;
	if (url.find("fail") != std::string::npos) throw io_error();
	return makeReference<MemoryBackupContainer>();
}

Reference<IBackupContainer> openBlob(const std::string& url, const Optional<std::string>& proxy,
                                     const Optional<std::string>&, bool) {
	++opens;
	proxySeen = proxy;
	const size_t at = url.find('@');
	const size_t host = at == std::string::npos ? url.find("://") + 3 : at + 1;
	IBackupContainer::checkBlobResource(url.substr(url.find('/', host) + 1));
	return makeReference<MemoryBackupContainer>();
}

class StandInBackEnds {
public:
	StandInBackEnds() : saved(IBackupContainer::backEnds) {
		IBackupContainer::backEnds.openLocalDirectory = openLocal;
		IBackupContainer::backEnds.openBlobStore = openBlob;
	}
	~StandInBackEnds() { IBackupContainer::backEnds = saved; }

private:
	IBackupContainer::BackEnds saved;
};

int openError(const std::string& url) {
	try {
		IBackupContainer::openFromUrl(url, {}, {});
		return 0;
	} catch (Error& e) {
		return e.code();
	}
}

} // namespace

TEST_CASE("/qvnclient/container/openFromUrl") {
	StandInBackEnds backEnds;
	const std::string base = "file:///tmp/open-test-" + deterministicRandom()->randomUID().toString();
	Reference<IBackupContainer> a = IBackupContainer::openFromUrl(base, {}, {});
	Reference<IBackupContainer> b = IBackupContainer::openFromUrl(base, {}, std::string("other.key"));
	Reference<IBackupContainer> c = IBackupContainer::openFromUrl(base + "/", {}, {});
	ASSERT(a == b && a != c);
	ASSERT_EQ(a->getURL(), base);
	ASSERT(!a->getEncryptionKeyFileName().present());

	// (url, error, lastOpenError afterwards or "" for unchanged)
	struct Case {
		std::string url;
		int error;
		std::string lastOpenError;
	};
	const std::vector<Case> cases = {
	    {"FILE:///x", error_code_backup_invalid_url, "invalid URL prefix"},
	    {"", error_code_backup_invalid_url, "invalid URL prefix"},
	    {"s3://x", error_code_backup_invalid_url, "invalid URL prefix"},
	    {"blobstore://k:s3cr3t@host/", error_code_backup_invalid_url, ""},
	    {"blobstore://k:s3cr3t@host/a b", error_code_backup_invalid_url, ""},
	    {"blobstore://k:s3cr3t@host/a%20b", error_code_backup_invalid_url, ""},
	    {"blobstore://k:s3cr3t@host/a-b.c/d_e", 0, ""},
	    {"file:///fail", error_code_io_error, ""},
	};
	for (const Case& k : cases) {
		IBackupContainer::lastOpenError = "before";
		TraceEventCapture capture;
		ASSERT_EQ(openError(k.url), k.error);
		ASSERT_EQ(IBackupContainer::lastOpenError, k.lastOpenError.empty() ? "before" : k.lastOpenError);
		if (!k.error) continue;
		auto events = capture.eventsOfType("BackupContainer");
		ASSERT_EQ(events.size(), size_t(1));
		ASSERT_EQ(TraceEventCapture::field(events[0], "Description"), "Invalid container specification.  See help.");
		ASSERT(TraceEventCapture::field(events[0], "URL").find("s3cr3t") == std::string::npos);
		ASSERT_EQ(TraceEventCapture::field(events[0], "LastOpenError"),
		          k.error == error_code_backup_invalid_url ? IBackupContainer::lastOpenError : "<missing>");
	}

	// A failed open is not cached: each try opens again.
	opens = 0;
	ASSERT_EQ(openError("file:///fail"), error_code_io_error);
	ASSERT_EQ(openError("file:///fail"), error_code_io_error);
	ASSERT_EQ(opens, 2);

	// Blob stores fall back to the process's proxy.
	processWideProxy = std::string("proxy:3128");
	IBackupContainer::openFromUrl("blobstore://host/p1", {}, {});
	ASSERT(proxySeen == std::string("proxy:3128"));
	IBackupContainer::openFromUrl("blobstore://host/p2", std::string("mine:1"), {});
	ASSERT(proxySeen == std::string("mine:1"));
	processWideProxy.reset();

	// The file-system opener keeps a cache of its own.
	Reference<BackupContainerFileSystem> fs = BackupContainerFileSystem::openFileSystemFromUrl(base, {}, {}, false);
	ASSERT(fs.getPtr() != a.getPtr());
	ASSERT(fs == BackupContainerFileSystem::openFileSystemFromUrl(base, {}, {}, true));
	co_return Void();
}
