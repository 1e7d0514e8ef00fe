// An in-memory S3-compatible store on our own HTTP server, on a loopback port, for the blob-store
// client's tests: path-style buckets and objects, ranged reads, marker-paged listings, multipart
// uploads, and a check of every signed request's Signature Version 4 against the request as it
// arrived. Faults are chosen per request by the test (status codes with or without Retry-After,
// slow or missing answers, wrong digests, ignored ranges, error documents, missing ETags).
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "flow/actor/Future.h"
#include "flow/net/NetworkAddress.h"
#include "flow/util/Reference.h"
#include "qvnrpc/http/HTTPServer.h"

struct S3FixtureRequest {
	std::string verb;
	std::string path;  // decoded, without the query
	std::map<std::string, std::string> query;  // decoded
	std::string rawResource;  // the request target as it arrived, without a proxy's "http://host:port"
	std::string proxiedTo;    // "host:port" of an absolute-form target (the fixture acting as a proxy)
	HTTP::Headers headers;
	std::string body;
	int requestNumberOnConnection = 0;
	UID connectionId;
	int answeredCode = 0;  // 0 while unanswered
	double arrivedAt = 0;  // now() when it was read
};

struct S3Fault {
	enum Kind {
		None,
		Status,        // answer `code`, with Retry-After when `retryAfter` is not empty
		Slow,          // answer normally after `seconds`
		NoAnswer,      // never answer (the client times out)
		BadReplyMD5,   // a Content-MD5 header that does not match what was sent
		IgnoreRange,   // a ranged GET answered 200 with the whole object
		ErrorDocument, // a multipart completion answered 200 with an "Error" document
		NoETag,        // a part upload answered without an ETag
		CloseHeader,   // the answer carries "Connection" with `retryAfter` as its value
	};
	Kind kind = None;
	int code = 0;
	std::string retryAfter;
	double seconds = 0;
};

class S3Fixture final : public HTTP::IRequestHandler, public ThreadUnsafeReferenceCounted<S3Fixture> {
public:
	struct Upload {
		std::string bucket, object;
		std::map<int, std::string> parts;
	};

	// Requests are checked against this key and secret when they carry a signature; unsigned
	// requests are refused when `requireSignature` is set.
	std::string apiKey = "AKIDFIXTURE";
	std::string secret = "fixture/secret+key";
	bool requireSignature = false;
	int listPageSize = 1000;
	std::function<S3Fault(const S3FixtureRequest&)> faultFor;

	std::map<std::string, std::map<std::string, std::string>> buckets;
	std::map<std::string, Upload> uploads;
	std::vector<S3FixtureRequest> seen;
	int badSignatures = 0;
	int nextUpload = 0;

	Future<Void> serveRequest(Reference<HTTP::IncomingRequest> request,
	                          Reference<HTTP::OutgoingResponse> response) override;
	Reference<HTTP::IRequestHandler> duplicate() override { return Reference<HTTP::IRequestHandler>::addRef(this); }
	void addReference() override { ThreadUnsafeReferenceCounted<S3Fixture>::addReference(); }
	void releaseReference() override { ThreadUnsafeReferenceCounted<S3Fixture>::releaseReference(); }

	// The requests seen with this verb whose decoded path starts with `pathPrefix`.
	int count(const std::string& verb, const std::string& pathPrefix = "/") const;
};

// Serves a fixture on 127.0.0.1 with a free port until destroyed.
struct S3FixtureServer {
	S3FixtureServer();
	~S3FixtureServer();

	// "blobstore://<creds>@127.0.0.1:<port>/<resource>?sc=0&region=us-east-1&<high rates>" with
	// the fixture's credentials unless `signed_` is false; `params` are appended.
	std::string url(const std::string& resource, const std::string& params = std::string(), bool signed_ = true) const;

	Reference<S3Fixture> fixture;
	Reference<HTTP::SimulatedServer> server;
	NetworkAddress address;
};

std::string percentDecode(const std::string& s);
