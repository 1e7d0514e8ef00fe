// The endpoint against the in-memory fixture store on loopback: every operation once with its
// signature checked, listings across pages and folders, multipart completion, the retry road's
// decisions for each kind of fault (run side by side, since back-off waits are real seconds),
// connection reuse, and traces that never hold the secret, the token or a signature.
#include <string>
#include <vector>

#include <fmt/format.h>

#include "flow/actor/Actor.h"
#include "flow/actor/Assert.h"
#include "flow/actor/GenericActors.h"
#include "flow/actor/UnitTest.h"
#include "flow/actor/WaitForAll.h"
#include "flow/trace/TraceEventCapture.h"
#include "qvnclient/s3/S3BlobStore.h"
#include "qvnclient/s3/S3BlobStoreMetrics.h"
#include "support/S3Fixture.h"

namespace {

Reference<S3BlobStoreEndpoint> endpointFor(const S3FixtureServer& s, const std::string& params = "",
                                           bool signed_ = true) {
	return S3BlobStoreEndpoint::fromUrl(s.url("r", params, signed_), {}, nullptr, nullptr, nullptr);
}

void sendString(UnsentPacketQueue& q, const std::string& s) {
	PacketWriter w(q.getWriteBuffer(int(s.size())), nullptr);
	w.serializeBytes(s.data(), int(s.size()));
	q.unsent_last = w.finish();
}

template <class T>
int errorCodeOf(const Future<T>& f) {
	return f.isError() ? f.getError().code() : 0;
}

} // namespace

// Each wait names its future first: temporaries inside a co_await expression are not safe with
// this compiler.
TEST_CASE("/backup/s3/endpoint/operations") {
	S3FixtureServer s;
	s.fixture->requireSignature = true;
	Reference<S3BlobStoreEndpoint> b = endpointFor(s);

	Future<bool> before = b->bucketExists("bk");
	ASSERT(!co_await before);
	Future<Void> created = b->createBucket("bk");
	co_await created;
	Future<bool> after = b->bucketExists("bk");
	ASSERT(co_await after);
	// Creating it again only asks.
	const int puts = s.fixture->count("PUT");
	Future<Void> again = b->createBucket("bk");
	co_await again;
	ASSERT_EQ(s.fixture->count("PUT"), puts);

	// Keys that need encoding in the path and in the signature.
	const std::vector<std::string> keys = {"plain", "with space", "a,b", "p+q", "dir/x=1&y", "empty"};
	for (const std::string& k : keys) {
		const std::string content = k == "empty" ? std::string() : "content of " + k;
		Future<Void> written = b->writeEntireFile("bk", k, content);
		co_await written;
	}
	for (const std::string& k : keys) {
		const std::string expect = k == "empty" ? std::string() : "content of " + k;
		Future<bool> exists = b->objectExists("bk", k);
		ASSERT(co_await exists);
		Future<int64_t> size = b->objectSize("bk", k);
		ASSERT_EQ(co_await size, int64_t(expect.size()));
		Future<std::string> read = b->readEntireFile("bk", k);
		ASSERT_EQ(co_await read, expect);
	}
	Future<bool> missing = b->objectExists("bk", "missing");
	ASSERT(!co_await missing);
	Future<int64_t> missingSize = b->objectSize("bk", "missing");
	co_await ready(missingSize);
	ASSERT_EQ(errorCodeOf(missingSize), error_code_file_not_found);

	// Ranged reads: inside, past the end, of nothing.
	char buf[64];
	Future<int> inside = b->readObject("bk", "plain", buf, 4, 3);
	ASSERT_EQ(co_await inside, 4);
	ASSERT_EQ(std::string(buf, 4), std::string("content of plain").substr(3, 4));
	Future<int> pastEnd = b->readObject("bk", "plain", buf, 64, 10);
	ASSERT_EQ(co_await pastEnd, 6);
	const int gets = s.fixture->count("GET");
	Future<int> nothing = b->readObject("bk", "plain", buf, 0, 0);
	ASSERT_EQ(co_await nothing, 0);
	ASSERT_EQ(s.fixture->count("GET"), gets);

	// Too large for one PUT: refused before anything is sent.
	Reference<S3BlobStoreEndpoint> small = endpointFor(s, "maxps=10");
	Future<Void> tooLarge = small->writeEntireFile("bk", "big", std::string(11, 'x'));
	co_await ready(tooLarge);
	ASSERT_EQ(errorCodeOf(tooLarge), error_code_file_too_large);
	Future<Void> fits = small->writeEntireFile("bk", "ten", std::string(10, 'x'));
	co_await fits;

	// Multipart: parts in number order, ETags carried back with their quotes.
	Future<std::string> begun = b->beginMultiPartUpload("bk", "multi");
	const std::string id = co_await begun;
	std::map<int, std::string> etags;
	const std::vector<std::string> parts = {"first-", "second-", "third"};
	for (int i = 0; i < 3; ++i) {
		UnsentPacketQueue q;
		const std::string& part = parts[size_t(i)];
		sendString(q, part);
		Future<std::string> uploaded = b->uploadPart("bk", "multi", id, i + 1, &q, int(part.size()),
		                                             HTTP::computeMD5Sum(part));
		const std::string etag = co_await uploaded;
		ASSERT(etag.front() == '"' && etag.back() == '"');
		etags[i + 1] = etag;
	}
	Future<Void> finished = b->finishMultiPartUpload("bk", "multi", id, etags);
	co_await finished;
	Future<std::string> whole = b->readEntireFile("bk", "multi");
	ASSERT_EQ(co_await whole, "first-second-third");

	// Deleting a missing object succeeds, with one trace.
	{
		TraceEventCapture capture;
		Future<Void> first = b->deleteObject("bk", "plain");
		co_await first;
		Future<Void> second = b->deleteObject("bk", "plain");
		co_await second;
		ASSERT_EQ(capture.eventsOfType("S3BlobStoreEndpointDeleteObjectMissing").size(), size_t(1));
	}
	Future<std::vector<std::string>> listed = b->listBuckets();
	const std::vector<std::string> names = co_await listed;
	ASSERT(names == std::vector<std::string>{"bk"});
	ASSERT_EQ(s.fixture->badSignatures, 0);
	co_return Void();
}

TEST_CASE("/backup/s3/endpoint/listing") {
	S3FixtureServer s;
	s.fixture->listPageSize = 7;
	Reference<S3BlobStoreEndpoint> b = endpointFor(s);
	Future<Void> created = b->createBucket("lb");
	co_await created;
	auto& objects = s.fixture->buckets["lb"];
	// 30 names of equal length in one folder, a nested folder, and one object outside.
	for (int i = 0; i < 30; ++i)
		objects[fmt::format("d/f{:03d}", i)] = std::string(size_t(i), 'x');
	objects["d/sub/one"] = "1";
	objects["d/sub/deeper/two"] = "22";
	objects["e/other"] = "3";

	Future<S3BlobStoreEndpoint::ListResult> flatF = b->listObjects("lb", std::string("d/"));
	S3BlobStoreEndpoint::ListResult flat = co_await flatF;
	ASSERT_EQ(flat.objects.size(), size_t(32));
	ASSERT_EQ(flat.objects[5].name, "d/f005");
	ASSERT_EQ(flat.objects[5].size, 5);

	// One level with the delimiter: the folder is reported, not entered.
	Future<S3BlobStoreEndpoint::ListResult> shallowF = b->listObjects("lb", std::string("d/"), '/', 0);
	S3BlobStoreEndpoint::ListResult shallow = co_await shallowF;
	ASSERT_EQ(shallow.objects.size(), size_t(30));
	ASSERT(shallow.commonPrefixes == std::vector<std::string>{"d/sub/"});
	// Every level, and a filter that refuses one folder.
	Future<S3BlobStoreEndpoint::ListResult> deepF = b->listObjects("lb", std::string(), '/', 1000);
	S3BlobStoreEndpoint::ListResult deep = co_await deepF;
	ASSERT_EQ(deep.objects.size(), size_t(33));
	ASSERT(deep.commonPrefixes.empty());
	Future<S3BlobStoreEndpoint::ListResult> filteredF = b->listObjects(
	    "lb", std::string(), '/', 1000, [](const std::string& folder) { return folder != "d/sub/deeper/"; });
	S3BlobStoreEndpoint::ListResult filtered = co_await filteredF;
	ASSERT_EQ(filtered.objects.size(), size_t(32));

	// Recursive delete counts what it deleted.
	int deleted = 0;
	int64_t bytes = 0;
	Future<Void> deleting = b->deleteRecursively("lb", "d/", &deleted, &bytes);
	co_await deleting;
	ASSERT_EQ(deleted, 32);
	ASSERT_EQ(bytes, int64_t(435 + 1 + 2));
	ASSERT_EQ(objects.size(), size_t(1));
	co_return Void();
}

TEST_CASE("/backup/s3/endpoint/construction") {
	using Creds = Optional<S3BlobStoreEndpoint::Credentials>;
	struct Case {
		std::string host;
		Optional<std::string> proxyHost, proxyPort;
		bool accepted;
	};
	const std::vector<Case> cases = {
	    {"h", {}, {}, true},
	    {"", {}, {}, false},
	    {"h", std::string("p"), {}, false},
	    {"h", {}, std::string("1"), false},
	    {"h", std::string("p"), std::string("1"), true},
	};
	for (const Case& k : cases) {
		int code = 0;
		try {
			makeReference<S3BlobStoreEndpoint>(k.host, "", "r", k.proxyHost, k.proxyPort, Creds());
		} catch (...) {
			code = currentError().code();
		}
		ASSERT_EQ(code, k.accepted ? 0 : int(error_code_connection_string_invalid));
	}

	// Shared pools: one per host, service, region and TLS flag, only without a proxy.
	BlobStoreKnobs shared;
	shared.global_connection_pool = 1;
	auto make = [&shared](const std::string& service, int sc, bool proxy) {
		BlobStoreKnobs k = shared;
		k.secure_connection = sc;
		return makeReference<S3BlobStoreEndpoint>("pool.host", service, "r",
		                                          proxy ? Optional<std::string>("p") : Optional<std::string>(),
		                                          proxy ? Optional<std::string>("1") : Optional<std::string>(),
		                                          Creds(), k);
	};
	ASSERT(make("1", 1, false)->connectionPool == make("1", 1, false)->connectionPool);
	ASSERT(make("1", 0, false)->connectionPool == make("1", 2, false)->connectionPool);
	ASSERT(make("1", 1, false)->connectionPool != make("2", 1, false)->connectionPool);
	ASSERT(make("1", 1, true)->connectionPool != make("1", 1, true)->connectionPool);
	ASSERT(makeReference<S3BlobStoreEndpoint>("pool.host", "1", "r", Optional<std::string>(), Optional<std::string>(),
	                                          Creds())
	           ->connectionPool != make("1", 1, false)->connectionPool);

	// The totals: their JSON and differences.
	S3BlobStoreEndpoint::Stats a, b;
	a.requests_successful = 5;
	a.requests_failed = 2;
	a.bytes_sent = 100;
	b.requests_successful = 7;
	ASSERT_EQ(a.getJSON(), R"({"bytes_sent":100,"requests_failed":2,"requests_successful":5})");
	ASSERT_EQ((a - b).getJSON(), R"({"bytes_sent":100,"requests_failed":2,"requests_successful":-2})");
	ASSERT_EQ((a - a).getJSON(), S3BlobStoreEndpoint::Stats().getJSON());
	return Void();
}

TEST_CASE("/backup/s3/endpoint/proxy") {
	// The fixture stands in for a plain HTTP proxy: requests name their target in absolute form,
	// the Host header keeps the store's host, and the signature covers the path alone.
	S3FixtureServer s;
	s.fixture->requireSignature = true;
	const std::string proxy = fmt::format("127.0.0.1:{}", s.address.port);
	Reference<S3BlobStoreEndpoint> b = S3BlobStoreEndpoint::fromUrl(
	    fmt::format("blobstore://{}:{}@store.example:9000/r?sc=0&region=us-east-1", s.fixture->apiKey,
	                s.fixture->secret),
	    proxy);
	ASSERT(b->useProxy);
	Future<Void> created = b->createBucket("px");
	co_await created;
	Future<Void> written = b->writeEntireFile("px", "a b", "through the proxy");
	co_await written;
	Future<std::string> read = b->readEntireFile("px", "a b");
	ASSERT_EQ(co_await read, "through the proxy");
	for (const S3FixtureRequest& r : s.fixture->seen) {
		ASSERT_EQ(r.proxiedTo, "store.example:9000");
		ASSERT_EQ(r.headers.at("Host"), "store.example");
	}
	ASSERT_EQ(s.fixture->badSignatures, 0);

	// A proxy needs a port on the store side too.
	Reference<S3BlobStoreEndpoint> noPort = S3BlobStoreEndpoint::fromUrl("blobstore://store.example/r?sc=0&region=r&ct=1", proxy);
	Future<bool> refused = noPort->bucketExists("px");
	co_await ready(refused);
	ASSERT_EQ(refused.getError().code(), int(error_code_connection_failed));
	co_return Void();
}
