// The blob-store back end against the in-memory store: the container life-cycle scenario plain
// and encrypted, the bucket layout it leaves, URL parameters and container listing, and the
// writer's part cutting (one PUT, one part, three parts each with its digest, a failed part).
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "flow/actor/Actor.h"
#include "flow/actor/Assert.h"
#include "flow/actor/DeterministicRandom.h"
#include "flow/actor/GenericActors.h"
#include "flow/actor/UnitTest.h"
#include "flow/platform/Files.h"
#include "flow/platform/Path.h"
#include "flow/tls/StreamCipher.h"
#include "flow/trace/TraceEventCapture.h"
#include "qvnclient/container/AsyncFileS3BlobStore.h"
#include "qvnclient/container/BackupContainerS3BlobStore.h"
#include "qvnclient/container/EncryptionKeyFile.h"
#include "support/BackupContainerScenario.h"
#include "support/S3Fixture.h"
#include "support/ScratchDirectory.h"

namespace {

Reference<BackupContainerS3BlobStore> openBlob(const std::string& url, Optional<std::string> keyFile = {}) {
	return BackupContainerS3BlobStore::open(url, {}, keyFile, true).castTo<BackupContainerS3BlobStore>();
}

Future<Void> runScenario(S3FixtureServer* s, std::string name, std::string params, Optional<std::string> keyFile) {
	Reference<BackupContainerS3BlobStore> c = openBlob(s->url(name, "bucket=scn&" + params), keyFile);
	Future<Void> scenario = backup_test::testBackupContainer(c);
	co_await scenario;
	// Deleting the container left no object of it, and no index entry.
	for (const auto& [key, value] : s->fixture->buckets["scn"])
		ASSERT(!key.starts_with("data/" + name + "/") && key != "backups/" + name);
	co_return Void();
}

} // namespace

TEST_CASE("/backup/containers/blobstore/unencrypted") {
	S3FixtureServer s;
	s.fixture->requireSignature = true;
	// Small parts and blocks, so that files take the multipart road and reads span blocks.
	Future<Void> a = runScenario(&s, "plain", "minps=20000&rbs=7000&rab=2", {});
	co_await a;
	Future<Void> b = runScenario(&s, "nocache", "erc=0&minps=100000", {});
	co_await b;
	ASSERT(s.fixture->count("POST") > 0);
	ASSERT_EQ(s.fixture->badSignatures, 0);
	co_return Void();
}

// One request in twenty answered with a retryable fault (seeded by the run's seed): the scenario
// still reads every file back byte for byte and describes a clean backup.
TEST_CASE("/backup/containers/blobstore/faults") {
	S3FixtureServer s;
	auto rng = std::make_shared<std::mt19937>(uint32_t(deterministicRandom()->rawUInt32()));
	auto injected = std::make_shared<int>(0);
	s.fixture->faultFor = [rng, injected](const S3FixtureRequest&) {
		S3Fault f;
		if ((*rng)() % 20 != 0) return f;
		++*injected;
		// Answers that never come cost a whole time-out each; the retry table covers them.
		switch ((*rng)() % 4) {
		case 0:
			f.kind = S3Fault::Status;
			f.code = 500;
			break;
		case 1:
			f.kind = S3Fault::Status;
			f.code = 503;
			f.retryAfter = "0.1";
			break;
		case 2:
			f.kind = S3Fault::Status;
			f.code = 429;
			break;
		default:
			f.kind = S3Fault::Slow;
			f.seconds = 0.2;
			break;
		}
		return f;
	};
	// Back-off as the road does it, on a shorter scale: the delays are real time.
	struct DelayScope {
		double saved = S3BlobStoreEndpoint::initialRetryDelay;
		DelayScope() { S3BlobStoreEndpoint::initialRetryDelay = 0.05; }
		~DelayScope() { S3BlobStoreEndpoint::initialRetryDelay = saved; }
	} shorter;
	Future<Void> run = runScenario(&s, "faulty", "rto=2&dre=1&dcf=1&minps=20000", {});
	co_await run;
	ASSERT(*injected > 0);
	co_return Void();
}

TEST_CASE("/backup/containers/blobstore/encrypted") {
	ScratchDirectory scratch;
	const std::string keyFile = joinPath(abspath(scratch.path()), "backup.key");
	if (StreamCipherKey::isGlobalKeyLoaded()) {
		StreamCipherKey* key = StreamCipherKey::getGlobalCipherKey();
		writeFileBytes(keyFile, key->data(), uint64_t(key->size()));
	} else {
		Future<Void> made = createTestEncryptionKeyFile(keyFile);
		co_await made;
	}
	S3FixtureServer s;
	Future<Void> run = runScenario(&s, "enc", "minps=30000&rbs=5000", keyFile);
	co_await run;

	// Stored bytes are not the bytes written; they read back through the container.
	Reference<BackupContainerS3BlobStore> c = openBlob(s.url("e2", "bucket=scn"), keyFile);
	Future<Void> created = c->create();
	co_await created;
	Future<Reference<IBackupFile>> opening = c->writeFile("logs/x");
	Reference<IBackupFile> f = co_await opening;
	const std::string plain(5000, 'p');
	Future<Void> appended = f->append(plain.data(), int(plain.size()));
	co_await appended;
	Future<Void> finished = f->finish();
	co_await finished;
	ASSERT(s.fixture->buckets["scn"]["data/e2/logs/x"].find("pppppppp") == std::string::npos);
	Future<Reference<IAsyncFile>> reading = c->readFile("logs/x");
	Reference<IAsyncFile> in = co_await reading;
	std::string back(plain.size(), '\0');
	Future<int> read = in->read(back.data(), int(back.size()), 0);
	ASSERT_EQ(co_await read, int(plain.size()));
	ASSERT(back == plain);
	co_return Void();
}

TEST_CASE("/backup/containers/blobstore/layout") {
	S3FixtureServer s;
	// The default bucket, names ending in '/', parameters other than the bucket.
	Reference<BackupContainerS3BlobStore> d = openBlob(s.url("mybackup"));
	ASSERT_EQ(d->bucketName(), "QVN_BACKUPS_V2");
	ASSERT_EQ(d->dataObjectName("logs/a"), "data/mybackup/logs/a");
	ASSERT_EQ(d->indexObjectName(), "backups/mybackup");
	Reference<BackupContainerS3BlobStore> slash = openBlob(s.url("a/b/", "bucket=b1"));
	ASSERT_EQ(slash->bucketName(), "b1");
	ASSERT_EQ(slash->dataObjectName("f"), "data/a/b/f");
	ASSERT_EQ(slash->indexObjectName(), "backups/a/b/");
	int code = 0;
	try {
		openBlob(s.url("x", "bucket=b1&foo=1"));
	} catch (...) {
		code = currentError().code();
	}
	ASSERT_EQ(code, int(error_code_backup_invalid_url));
	ASSERT_EQ(IBackupContainer::lastOpenError, "Unknown URL parameter: 'foo'");

	// Two containers, one a prefix of the other's name: deleting one keeps the other.
	Reference<BackupContainerS3BlobStore> c = openBlob(s.url("c", "bucket=lay"));
	Reference<BackupContainerS3BlobStore> cd = openBlob(s.url("cd", "bucket=lay"));
	Future<bool> before = c->exists();
	ASSERT(!co_await before);
	for (auto& k : {c, cd}) {
		Future<Void> created = k->create();
		co_await created;
		Future<Void> written = k->writeEntireFile("logs/f", "x");
		co_await written;
	}
	Future<bool> existsNow = c->exists();
	ASSERT(co_await existsNow);
	Future<ListedFiles> listing = c->listFiles("logs/", {});
	const ListedFiles files = co_await listing;
	ASSERT(files == ListedFiles({{"logs/f", 1}}));

	// The bucket listing gives URLs that open the same containers again.
	Future<std::vector<std::string>> urlsF = IBackupContainer::listContainers(s.url("", "bucket=lay"), {});
	const std::vector<std::string> urls = co_await urlsF;
	ASSERT_EQ(urls.size(), size_t(2));
	// The bucket first, then the parameters that differ from the defaults, then the region the
	// host does not imply.
	ASSERT_EQ(urls[0], fmt::format("blobstore://{}:{}@127.0.0.1:{}/c?bucket=lay&sc=0&rps=100000&wrps=100000&"
	                               "rrps=100000&drps=100000&region=us-east-1",
	                               s.fixture->apiKey, s.fixture->secret, s.address.port));
	Reference<BackupContainerS3BlobStore> reopened = openBlob(urls[1]);
	ASSERT_EQ(reopened->dataObjectName(""), "data/cd/");

	int deleted = 0;
	Future<Void> deleting = c->deleteContainer(&deleted);
	co_await deleting;
	ASSERT_EQ(deleted, 1);
	ASSERT(s.fixture->buckets["lay"].count("data/cd/logs/f") && s.fixture->buckets["lay"].count("backups/cd"));
	ASSERT(!s.fixture->buckets["lay"].count("backups/c"));
	// A container without its index entry is not deleted.
	{
		TraceEventCapture capture;
		Future<Void> again = c->deleteContainer(&deleted);
		co_await ready(again);
		ASSERT_EQ(again.getError().code(), int(error_code_backup_does_not_exist));
		auto events = capture.eventsOfType("BackupContainerDoesNotExist");
		ASSERT_EQ(events.size(), size_t(1));
		ASSERT(TraceEventCapture::field(events[0], "URL").find(s.fixture->secret) == std::string::npos);
	}
	co_return Void();
}

TEST_CASE("/backup/containers/blobstore/writer") {
	S3FixtureServer s;
	Reference<S3BlobStoreEndpoint> b =
	    S3BlobStoreEndpoint::fromUrl(s.url("r", "cwpf=2&rt=1"), {}, nullptr, nullptr, nullptr);
	Future<Void> created = b->createBucket("w");
	co_await created;
	const int minps = b->knobs.multipart_min_part_size;
	struct Case {
		int size;
		int puts;          // whole-object PUTs
		int partUploads;   // part PUTs
		std::vector<int> completed;  // part sizes in the completion
	};
	const std::vector<Case> cases = {
	    {0, 1, 0, {}},
	    {3000000, 1, 0, {}},
	    {minps, 0, 1, {minps}},
	    {2 * minps + 1, 0, 3, {minps, minps, 1}},
	};
	for (const Case& k : cases) {
		const std::string name = "obj" + std::to_string(k.size);
		s.fixture->seen.clear();
		auto f = makeReference<AsyncFileS3BlobStoreWrite>(b, "w", name);
		std::string content(size_t(k.size), '\0');
		for (size_t i = 0; i < content.size(); ++i)
			content[i] = char((i * 7919) >> 3);
		// Uneven writes, each waited for.
		for (int at = 0, step = 1; at < k.size; step = step * 3 + 1) {
			const int n = std::min(k.size - at, step);
			Future<Void> written = f->write(content.data() + at, n, at);
			co_await written;
			at += n;
		}
		Future<int64_t> sized = f->size();
		ASSERT_EQ(co_await sized, int64_t(k.size));
		Future<Void> synced = f->sync();
		co_await synced;
		ASSERT(f->sync() == synced);
		ASSERT_EQ(s.fixture->buckets["w"][name], content);
		int puts = 0, partUploads = 0;
		for (const S3FixtureRequest& r : s.fixture->seen) {
			if (r.verb != "PUT") continue;
			(r.query.count("partNumber") ? partUploads : puts) += 1;
			ASSERT_EQ(r.headers.at("Content-MD5"), HTTP::computeMD5Sum(r.body));
		}
		ASSERT_EQ(puts, k.puts);
		ASSERT_EQ(partUploads, k.partUploads);
		std::vector<int> completed;
		for (const auto& p : f->parts())
			if (p->length > 0 && k.partUploads > 0) completed.push_back(p->length);
		ASSERT(completed == k.completed);
	}

	// Position rules.
	auto f = makeReference<AsyncFileS3BlobStoreWrite>(b, "w", "rules");
	int code = 0;
	try {
		f->write("x", 1, 5);
	} catch (...) {
		code = currentError().code();
	}
	ASSERT_EQ(code, int(error_code_non_sequential_op));
	ASSERT(!f->truncate(0).isError() && f->truncate(3).isError());

	// Part 2 fails: later writes and the finish fail with its error.
	s.fixture->faultFor = [](const S3FixtureRequest& r) {
		S3Fault fault;
		if (r.query.count("partNumber") && r.query.at("partNumber") == "2") {
			fault.kind = S3Fault::Status;
			fault.code = 400;
		}
		return fault;
	};
	auto failing = makeReference<AsyncFileS3BlobStoreWrite>(b, "w", "failing");
	const std::string chunk(size_t(minps), 'c');
	int writeError = 0;
	for (int i = 0; i < 6 && !writeError; ++i) {
		Future<Void> written = failing->write(chunk.data(), minps, int64_t(i) * minps);
		co_await ready(written);
		if (written.isError()) writeError = written.getError().code();
		// Let the uploads started so far answer.
		co_await delay(0.05);
	}
	ASSERT_EQ(writeError, int(error_code_http_request_failed));
	Future<Void> finish = failing->sync();
	co_await ready(finish);
	ASSERT_EQ(finish.getError().code(), int(error_code_http_request_failed));
	ASSERT(!s.fixture->buckets["w"].count("failing"));
	co_return Void();
}
