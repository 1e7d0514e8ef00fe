// The request road under faults the fixture store injects: which answers are retried, after what
// delay, with how many tries, and which error ends a request; Retry-After; connection reuse and
// "Connection: close"; and no trace holding the secret, the token or a signature. The cases run
// side by side, each on its own object, because back-off delays are real seconds.
#include <map>
#include <memory>
#include <string>
#include <vector>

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

enum class Op { Read, Write, RangedRead, Multipart };

struct FaultCase {
	std::string key;
	Op op;
	S3Fault fault;
	int faultyRequests;  // how many requests to the key get the fault
	std::string params;
	int error;           // 0: success
	int requests;        // requests the key saw
	double minGap;       // least seconds between the first two requests
};

S3Fault status(int code, std::string retryAfter = "") {
	S3Fault f;
	f.kind = S3Fault::Status;
	f.code = code;
	f.retryAfter = std::move(retryAfter);
	return f;
}

S3Fault kind(S3Fault::Kind k, double seconds = 0) {
	S3Fault f;
	f.kind = k;
	f.seconds = seconds;
	return f;
}

// The operation of a case, ending with its error code (0 on success) and checking what it read.
Future<int> runCase(Reference<S3BlobStoreEndpoint> b, FaultCase k) {
	Optional<Error> failure;
	try {
		if (k.op == Op::Read) {
			Future<std::string> f = b->readEntireFile("fb", k.key);
			const std::string got = co_await f;
			ASSERT_EQ(got, "0123456789");
		} else if (k.op == Op::Write) {
			Future<Void> f = b->writeEntireFile("fb", k.key, "written");
			co_await f;
		} else if (k.op == Op::RangedRead) {
			char buf[4];
			Future<int> f = b->readObject("fb", k.key, buf, 4, 3);
			const int n = co_await f;
			ASSERT_EQ(n, 4);
			ASSERT_EQ(std::string(buf, 4), "3456");
		} else {
			Future<std::string> begun = b->beginMultiPartUpload("fb", k.key);
			const std::string id = co_await begun;
			UnsentPacketQueue q;
			PacketWriter w(q.getWriteBuffer(4), nullptr);
			w.serializeBytes("part", 4);
			q.unsent_last = w.finish();
			Future<std::string> part = b->uploadPart("fb", k.key, id, 1, &q, 4, HTTP::computeMD5Sum("part"));
			const std::string etag = co_await part;
			Future<Void> done = b->finishMultiPartUpload("fb", k.key, id, {{1, etag}});
			co_await done;
		}
	} catch (...) {
		failure = currentError();
	}
	co_return failure.present() ? failure.get().code() : 0;
}

} // namespace

TEST_CASE("/backup/s3/retries/faults") {
	S3FixtureServer s;
	const std::vector<FaultCase> cases = {
	    {"503-once", Op::Read, status(503), 1, "", 0, 2, 2.0},
	    {"502-once", Op::Read, status(502), 1, "", 0, 2, 2.0},
	    {"500-always", Op::Read, status(500), 100, "rt=2", error_code_http_request_failed, 2, 2.0},
	    // Tries are the smaller of the two counts.
	    {"500-ct", Op::Read, status(500), 100, "ct=1", error_code_http_request_failed, 1, 0},
	    {"403", Op::Read, status(403), 100, "", error_code_http_request_failed, 1, 0},
	    {"401", Op::Read, status(401), 100, "", error_code_http_auth_failed, 1, 0},
	    {"406", Op::Read, status(406), 100, "", error_code_http_not_accepted, 1, 0},
	    // A 429 uses no try: two of them and one try to spare still end in an answer.
	    {"429-twice", Op::Read, status(429), 2, "rt=2", 0, 3, 2.0},
	    {"retry-after", Op::Read, status(503, "3"), 1, "", 0, 2, 3.0},
	    {"slow", Op::Read, kind(S3Fault::Slow, 0.3), 1, "rto=2", 0, 1, 0},
	    {"no-answer", Op::Read, kind(S3Fault::NoAnswer), 100, "rt=1&rto=1", error_code_timed_out, 1, 0},
	    {"no-answer-once", Op::Read, kind(S3Fault::NoAnswer), 1, "rto=1", 0, 2, 2.0},
	    {"bad-reply-md5", Op::Write, kind(S3Fault::BadReplyMD5), 100, "", error_code_checksum_failed, 1, 0},
	    {"ignore-range", Op::RangedRead, kind(S3Fault::IgnoreRange), 100, "", 0, 1, 0},
	    {"error-document", Op::Multipart, kind(S3Fault::ErrorDocument), 100, "", error_code_http_request_failed, 3, 0},
	    {"no-etag", Op::Multipart, kind(S3Fault::NoETag), 100, "", error_code_http_bad_response, 2, 0},
	};
	auto faulty = std::make_shared<std::map<std::string, int>>();
	std::map<std::string, FaultCase> byPath;
	for (const FaultCase& k : cases) {
		byPath["/fb/" + k.key] = k;
		s.fixture->buckets["fb"][k.key] = "0123456789";
	}
	s.fixture->faultFor = [faulty, byPath](const S3FixtureRequest& r) {
		auto k = byPath.find(r.path);
		if (k == byPath.end() || (*faulty)[r.path] >= k->second.faultyRequests) return S3Fault();
		// Multipart cases fault only the step they name.
		if (k->second.fault.kind == S3Fault::ErrorDocument && !(r.verb == "POST" && r.query.count("uploadId")))
			return S3Fault();
		if (k->second.fault.kind == S3Fault::NoETag && !r.query.count("partNumber")) return S3Fault();
		++(*faulty)[r.path];
		return k->second.fault;
	};

	TraceEventCapture capture;
	std::vector<Future<int>> runs;
	for (const FaultCase& k : cases)
		runs.push_back(runCase(S3BlobStoreEndpoint::fromUrl(s.url("r", k.params) + "&cto=1", {}), k));
	Future<std::vector<int>> allRuns = getAll(runs);
	const std::vector<int> results = co_await allRuns;

	for (size_t i = 0; i < cases.size(); ++i) {
		const FaultCase& k = cases[i];
		std::vector<double> arrivals;
		for (const S3FixtureRequest& r : s.fixture->seen)
			if (r.path == "/fb/" + k.key) arrivals.push_back(r.arrivedAt);
		if (results[i] != k.error || int(arrivals.size()) != k.requests)
			fprintf(stderr, "case %s: error %d requests %d\n", k.key.c_str(), results[i], int(arrivals.size()));
		ASSERT_EQ(results[i], k.error);
		ASSERT_EQ(int(arrivals.size()), k.requests);
		if (k.minGap > 0) ASSERT(arrivals[1] - arrivals[0] >= k.minGap - 0.01);
	}
	// No trace holds the secret or a signature.
	for (const auto& event : capture.events())
		for (const auto& [name, value] : event)
			ASSERT(value.find(s.fixture->secret) == std::string::npos && value.find("Signature=") == std::string::npos);
	co_return Void();
}

TEST_CASE("/backup/s3/retries/connections") {
	S3FixtureServer s;
	s.fixture->buckets["cb"]["o"] = "x";
	Reference<S3BlobStoreEndpoint> b = S3BlobStoreEndpoint::fromUrl(s.url("r"), {});
	// n requests in a row: one connection, reused n - 1 times.
	const int64_t reusedBefore = S3BlobStoreEndpoint::metrics().reusedConnections.value();
	const int n = 5;
	for (int i = 0; i < n; ++i) {
		Future<bool> f = b->objectExists("cb", "o");
		co_await f;
	}
	ASSERT_EQ(S3BlobStoreEndpoint::metrics().reusedConnections.value() - reusedBefore, int64_t(n - 1));
	ASSERT_EQ(s.fixture->seen.back().requestNumberOnConnection, n);

	// "Connection: close" (exactly) retires the connection; another spelling does not.
	struct Case {
		std::string value;
		bool reused;
	};
	for (const Case& k : std::vector<Case>{{"close", false}, {"Close", true}}) {
		s.fixture->faultFor = [value = k.value](const S3FixtureRequest&) {
			S3Fault f;
			f.kind = S3Fault::CloseHeader;
			f.retryAfter = value;
			return f;
		};
		Future<std::string> first = b->readEntireFile("cb", "o");
		co_await first;
		s.fixture->faultFor = nullptr;
		Future<std::string> second = b->readEntireFile("cb", "o");
		co_await second;
		const size_t last = s.fixture->seen.size() - 1;
		ASSERT_EQ(s.fixture->seen[last].connectionId == s.fixture->seen[last - 1].connectionId, k.reused);
	}

	// Nobody listening: the connect fails and, with one try, ends the request.
	Reference<S3BlobStoreEndpoint> nowhere =
	    S3BlobStoreEndpoint::fromUrl("blobstore://127.0.0.1:1/r?sc=0&region=r&ct=1", {});
	Future<bool> refused = nowhere->objectExists("cb", "o");
	co_await ready(refused);
	ASSERT_EQ(refused.getError().code(), int(error_code_connection_failed));

	// Retry-After texts.
	const std::vector<std::pair<std::string, double>> waits = {{"10", 10}, {"0.5", 0.5}, {"5s", 300}, {"", 300}};
	for (const auto& [text, seconds] : waits)
		ASSERT_EQ(retryAfterSeconds(text), seconds);
	co_return Void();
}
