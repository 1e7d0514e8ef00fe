// The blob-store client and container against a real S3-compatible store that an end-to-end
// script started on loopback (tests/e2e/s3_*.sh). The store is named by the environment:
// QVN_S3_PEER (host:port), QVN_S3_PEER_CREDS (key:secret, optional), QVN_S3_PEER_REGION, and
// QVN_S3_PEER_UNSIGNED_LISTINGS=1 for a store that checks listing signatures against another path.
// Without QVN_S3_PEER the tests are skipped.
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "flow/actor/Actor.h"
#include "flow/actor/Assert.h"
#include "flow/actor/GenericActors.h"
#include "flow/actor/UnitTest.h"
#include "flow/actor/WaitForAll.h"
#include "flow/knobs/FlowKnobs.h"
#include "flow/knobs/ScopedFlowKnob.h"
#include "qvnclient/container/BackupContainerS3BlobStore.h"
#include "qvnclient/s3/S3BlobStore.h"
#include "support/BackupContainerScenario.h"

namespace {

std::string env(const char* name) {
	const char* v = std::getenv(name);
	return v ? std::string(v) : std::string();
}

// A URL for the peer; unsigned when the peer cannot check this kind of request.
std::string peerUrl(const std::string& resource, const std::string& params, bool withCredentials) {
	std::string creds = env("QVN_S3_PEER_CREDS");
	std::string url = "blobstore://" + (withCredentials && !creds.empty() ? creds + "@" : std::string()) +
	                  env("QVN_S3_PEER") + "/" + resource + "?sc=0&region=" + env("QVN_S3_PEER_REGION") +
	                  "&rps=100000&wrps=100000&rrps=100000&drps=100000";
	if (!params.empty()) url += "&" + params;
	return url;
}

bool signedListings() {
	return env("QVN_S3_PEER_UNSIGNED_LISTINGS") != "1";
}

std::string pattern(size_t n, int seed) {
	std::string s(n, '\0');
	for (size_t i = 0; i < n; ++i)
		s[i] = char((i * 2654435761u + size_t(seed)) >> 13);
	return s;
}

} // namespace

TEST_CASE("/backup/s3peer/operations") {
	if (env("QVN_S3_PEER").empty()) {
		skipUnitTest("no S3 peer configured (QVN_S3_PEER)");
		co_return Void();
	}
	// Some stores send the whole object's digest with a partial answer.
	ScopedFlowKnob skipPartialMD5(&FlowKnobs::HTTP_RESPONSE_SKIP_VERIFY_CHECKSUM_FOR_PARTIAL_CONTENT, true);
	Reference<S3BlobStoreEndpoint> b = S3BlobStoreEndpoint::fromUrl(peerUrl("r", "", true), {});
	Reference<S3BlobStoreEndpoint> lister = S3BlobStoreEndpoint::fromUrl(peerUrl("r", "", signedListings()), {});
	const std::string bucket = "peer-ops";

	Future<Void> created = b->createBucket(bucket);
	co_await created;
	Future<bool> exists = b->bucketExists(bucket);
	ASSERT(co_await exists);
	Future<std::vector<std::string>> bucketsF = lister->listBuckets();
	const std::vector<std::string> buckets = co_await bucketsF;
	ASSERT(std::find(buckets.begin(), buckets.end(), bucket) != buckets.end());

	const std::string small = pattern(1000, 1);
	Future<Void> put = b->writeEntireFile(bucket, "dir/small", small);
	co_await put;
	Future<bool> objectThere = b->objectExists(bucket, "dir/small");
	ASSERT(co_await objectThere);
	Future<int64_t> sized = b->objectSize(bucket, "dir/small");
	ASSERT_EQ(co_await sized, int64_t(small.size()));
	Future<std::string> whole = b->readEntireFile(bucket, "dir/small");
	ASSERT(co_await whole == small);
	char buf[100];
	Future<int> ranged = b->readObject(bucket, "dir/small", buf, 100, 950);
	ASSERT_EQ(co_await ranged, 50);
	ASSERT(std::string(buf, 50) == small.substr(950));

	// Three parts, the last one short: 12 MiB read back byte for byte.
	const int partSize = b->knobs.multipart_min_part_size;
	const std::string big = pattern(size_t(12) << 20, 2);
	Future<std::string> begun = b->beginMultiPartUpload(bucket, "dir/big");
	const std::string id = co_await begun;
	std::map<int, std::string> etags;
	for (int part = 1; part <= 3; ++part) {
		const std::string bytes = big.substr(size_t(part - 1) * size_t(partSize), size_t(partSize));
		UnsentPacketQueue q;
		PacketWriter w(q.getWriteBuffer(int(bytes.size())), nullptr);
		w.serializeBytes(bytes.data(), int(bytes.size()));
		q.unsent_last = w.finish();
		Future<std::string> uploaded =
		    b->uploadPart(bucket, "dir/big", id, part, &q, int(bytes.size()), HTTP::computeMD5Sum(bytes));
		etags[part] = co_await uploaded;
	}
	Future<Void> completed = b->finishMultiPartUpload(bucket, "dir/big", id, etags);
	co_await completed;
	Future<std::string> bigBack = b->readEntireFile(bucket, "dir/big");
	ASSERT(co_await bigBack == big);

	// 2100 objects of one folder, listed across pages.
	std::vector<Future<Void>> puts;
	for (int i = 0; i < 2100; ++i)
		puts.push_back(b->writeEntireFile(bucket, fmt::format("many/{:05d}", i), "x"));
	Future<Void> allPut = waitForAllReady(puts);
	co_await allPut;
	for (const auto& f : puts)
		ASSERT(!f.isError());
	Future<S3BlobStoreEndpoint::ListResult> listing = lister->listObjects(bucket, std::string("many/"));
	S3BlobStoreEndpoint::ListResult listed = co_await listing;
	ASSERT_EQ(listed.objects.size(), size_t(2100));
	ASSERT_EQ(listed.objects[2099].name, "many/02099");

	int deleted = 0;
	Future<Void> removing = lister->deleteRecursively(bucket, "", &deleted);
	co_await removing;
	ASSERT_EQ(deleted, 2102);
	Future<bool> gone = b->objectExists(bucket, "dir/small");
	ASSERT(!co_await gone);
	// Deleting what is not there succeeds.
	Future<Void> again = b->deleteObject(bucket, "dir/small");
	co_await again;
	co_return Void();
}

TEST_CASE("/backup/s3peer/wrongSecret") {
	if (env("QVN_S3_PEER").empty() || env("QVN_S3_PEER_CREDS").empty() || env("QVN_S3_PEER_CHECKS_SIGNATURES") != "1") {
		skipUnitTest("no signature-checking S3 peer configured");
		co_return Void();
	}
	const std::string creds = env("QVN_S3_PEER_CREDS");
	const std::string wrong = creds.substr(0, creds.find(':')) + ":not-the-secret";
	const std::string url = "blobstore://" + wrong + "@" + env("QVN_S3_PEER") + "/r?sc=0&region=" +
	                        env("QVN_S3_PEER_REGION");
	Reference<S3BlobStoreEndpoint> b = S3BlobStoreEndpoint::fromUrl(url, {});
	Future<bool> refused = b->bucketExists("peer-wrong");
	co_await ready(refused);
	ASSERT_EQ(refused.getError().code(), int(error_code_http_request_failed));
	co_return Void();
}

TEST_CASE("/backup/s3peer/container") {
	if (env("QVN_S3_PEER").empty()) {
		skipUnitTest("no S3 peer configured (QVN_S3_PEER)");
		co_return Void();
	}
	ScopedFlowKnob skipPartialMD5(&FlowKnobs::HTTP_RESPONSE_SKIP_VERIFY_CHECKSUM_FOR_PARTIAL_CONTENT, true);
	// The scenario lists, so it runs unsigned on a store that misjudges listing signatures.
	const bool creds = signedListings();
	Reference<IBackupContainer> c =
	    IBackupContainer::openFromUrl(peerUrl("scenario", "bucket=peer-container", creds), {}, {});
	Future<Void> scenario = backup_test::testBackupContainer(c);
	co_await scenario;

	// Containers of a bucket are listed, and each listed URL opens again.
	for (const char* name : {"one", "two/three"}) {
		Reference<IBackupContainer> k =
		    IBackupContainer::openFromUrl(peerUrl(name, "bucket=peer-list", creds), {}, {});
		Future<Void> made = k->create();
		co_await made;
	}
	Future<std::vector<std::string>> urlsF = IBackupContainer::listContainers(peerUrl("", "bucket=peer-list", creds), {});
	const std::vector<std::string> urls = co_await urlsF;
	ASSERT_EQ(urls.size(), size_t(2));
	for (const std::string& url : urls) {
		Reference<IBackupContainer> k = IBackupContainer::openFromUrl(url, {}, {});
		Future<bool> there = k->exists();
		ASSERT(co_await there);
		int deleted = 0;
		Future<Void> gone = k->deleteContainer(&deleted);
		co_await gone;
	}
	co_return Void();
}
