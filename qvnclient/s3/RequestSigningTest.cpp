// Request signing by example: Signature Version 4 against signatures computed independently for
// the same requests (restricted to the headers we sign, values without inner spaces), the older
// HMAC-SHA1 form's shape and string to sign, the canonical path and query, and the SHA-1 and
// HMAC-SHA1 vectors of their standards.
#include <string>
#include <vector>

#include "flow/actor/Assert.h"
#include "flow/actor/UnitTest.h"
#include "qvnclient/s3/Digests.h"
#include "qvnclient/s3/S3BlobStore.h"

namespace {

const std::string exampleKey = "AKIAIOSFODNN7EXAMPLE";
const std::string exampleSecret = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";

Reference<S3BlobStoreEndpoint> signer(const std::string& host, const std::string& region) {
	return makeReference<S3BlobStoreEndpoint>(host, "443", region, std::string("proxy"), std::string("3128"),
	                                          S3BlobStoreEndpoint::Credentials{exampleKey, exampleSecret, ""});
}

std::string lowerHex(const std::string& raw) {
	std::string out;
	for (unsigned char c : raw) {
		out += "0123456789abcdef"[c >> 4];
		out += "0123456789abcdef"[c & 15];
	}
	return out;
}

} // namespace

TEST_CASE("/backup/s3/v4headers") {
	struct Case {
		std::string verb, host, region, resource;
		std::vector<std::pair<std::string, std::string>> headers;
		std::string signedHeaders, signature;
	};
	const std::vector<Case> cases = {
	    {"GET", "s3.amazonaws.com", "us-east-1", "/test.txt", {}, "host;x-amz-content-sha256;x-amz-date",
	     "d06e6d28e63340ea43531230a2458d37f2d473b323b2664efc4f77a323bb0702"},
	    {"GET", "s3.amazonaws.com", "us-east-1", "/test/examplebucket?Action=DescribeRegions&Version=2013-10-15", {},
	     "host;x-amz-content-sha256;x-amz-date", "04dc80747a9a6d40c1d90dc9f13da4d05ca7dbdeb5c2421d0facfd5def9b3aae"},
	    {"POST", "s3.us-west-2.amazonaws.com", "us-west-2", "/simple.json",
	     {{"Content-Type", "Application/x-amz-json-1.0"}}, "content-type;host;x-amz-content-sha256;x-amz-date",
	     "cf095e36bed9cd3139c2e8b3e20c296a79d8540987711bf3a0d816b19ae00314"},
	    // A listing path ending in '/', a prefix with ' ', ',' and '+', and a '/' in a value.
	    {"GET", "s3.us-west-2.amazonaws.com", "us-west-2",
	     "/b/?max-keys=1000&prefix=data/a b,c+d/&delimiter=/&marker=", {}, "host;x-amz-content-sha256;x-amz-date",
	     "9b18c31db0dadc0af59a2e48b65531dd9ee246275ff4520dd459f366bf4b70e4"},
	    // A parameter without '=' is signed as "uploads=".
	    {"POST", "s3.us-west-2.amazonaws.com", "us-west-2", "/b/k,1 2+3?uploads", {},
	     "host;x-amz-content-sha256;x-amz-date", "93a7917bdeba94609110ee6f677f54609af2d52b2c402d2db12f41500a767b3f"},
	    {"PUT", "s3.us-west-2.amazonaws.com", "us-west-2", "/b/p/q?partNumber=2&uploadId=x/y+z",
	     {{"Content-MD5", "1B2M2Y8AsgTpgAmY7PhCfg=="}}, "content-md5;host;x-amz-content-sha256;x-amz-date",
	     "292ec6cb90fe9de67272e26523bd6a039f76ac7775378d43f443fe91dff9f02a"},
	    // Parameters are signed sorted.
	    {"GET", "s3.us-west-2.amazonaws.com", "us-west-2", "/b?b=2&a=1", {}, "host;x-amz-content-sha256;x-amz-date",
	     "84c0c868b91525feedc79aa96f852fbe472d07ea5c2c5ada91c184a7f1b50341"},
	};
	for (const Case& k : cases) {
		Reference<S3BlobStoreEndpoint> b = signer(k.host, k.region);
		HTTP::Headers headers;
		headers["Host"] = k.host;
		for (const auto& [name, value] : k.headers)
			headers[name] = value;
		b->signRequestV4(k.verb, k.resource, headers, "20130524T000000Z", "20130524");
		ASSERT_EQ(headers["x-amz-date"], "20130524T000000Z");
		ASSERT_EQ(headers["x-amz-content-sha256"], "UNSIGNED-PAYLOAD");
		ASSERT_EQ(headers["Authorization"], "AWS4-HMAC-SHA256 Credential=" + exampleKey + "/20130524/" + k.region +
		                                        "/s3/aws4_request, SignedHeaders=" + k.signedHeaders +
		                                        ", Signature=" + k.signature);
		for (const auto& [name, value] : k.headers)
			ASSERT_EQ(headers[name], value);
		// Signing again gives the same result and replaces the header.
		const std::string first = headers["Authorization"];
		b->signRequestV4(k.verb, k.resource, headers, "20130524T000000Z", "20130524");
		ASSERT_EQ(headers["Authorization"], first);
	}

	// Only names beginning with the lower-case bytes "x-amz" join the signed headers; values are
	// trimmed for signing and kept in the map.
	Reference<S3BlobStoreEndpoint> b = signer("s3.us-west-2.amazonaws.com", "us-west-2");
	HTTP::Headers h;
	h["Host"] = "s3.us-west-2.amazonaws.com";
	h["X-Amz-Meta-Note"] = "n";
	h["x-amz-security-token"] = "  tok  ";
	b->signRequestV4("GET", "/b", h, "20130524T000000Z", "20130524");
	ASSERT(h["Authorization"].find("SignedHeaders=host;x-amz-content-sha256;x-amz-date;x-amz-security-token,") !=
	       std::string::npos);
	ASSERT_EQ(h["x-amz-security-token"], "  tok  ");
	HTTP::Headers trimmedToken;
	trimmedToken["Host"] = "s3.us-west-2.amazonaws.com";
	trimmedToken["x-amz-security-token"] = "tok";
	b->signRequestV4("GET", "/b", trimmedToken, "20130524T000000Z", "20130524");
	ASSERT_EQ(trimmedToken["Authorization"], h["Authorization"]);

	// Without credentials nothing is added.
	auto anonymous = makeReference<S3BlobStoreEndpoint>("h", "", "r", Optional<std::string>(), Optional<std::string>(),
	                                                    Optional<S3BlobStoreEndpoint::Credentials>());
	HTTP::Headers none;
	none["Host"] = "h";
	anonymous->signRequestV4("GET", "/x", none);
	anonymous->signRequestV2("GET", "/x", none);
	ASSERT_EQ(none.size(), size_t(1));
	return Void();
}

TEST_CASE("/backup/s3/signing/v2") {
	Reference<S3BlobStoreEndpoint> b = signer("s3.amazonaws.com", "us-east-1");
	struct Case {
		std::string verb, resource;
		bool sameAsPathOnly;  // signs like the resource without its query
	};
	const std::vector<Case> cases = {
	    {"GET", "/bucket?prefix=a", true},
	    {"PUT", "/bucket/o?partNumber=1&uploadId=x", false},
	};
	for (const Case& k : cases) {
		HTTP::Headers withQuery, pathOnly;
		b->signRequestV2(k.verb, k.resource, withQuery);
		b->signRequestV2(k.verb, k.resource.substr(0, k.resource.find('?')), pathOnly);
		const std::string sig = withQuery["Authorization"].substr(("AWS " + exampleKey + ":").size());
		ASSERT_EQ(sig.size(), size_t(28));
		ASSERT(sig.back() == '=');
		// Both were signed within the same second, or the comparison is skipped.
		if (withQuery["Date"] == pathOnly["Date"])
			ASSERT_EQ(withQuery["Authorization"] == pathOnly["Authorization"], k.sameAsPathOnly);
	}
	return Void();
}

TEST_CASE("/backup/s3/signing/canonicalUri") {
	struct Case {
		std::string resource;
		bool v4;
		std::string path;
		std::vector<std::string> params;
	};
	const std::vector<Case> cases = {
	    {"", true, "/", {}},
	    {"/a b/c", true, "/a%20b/c", {}},
	    {"/b/?max-keys=1000&prefix=x/y&marker=", true, "/b/", {"max-keys=1000", "prefix=x%2Fy", "marker="}},
	    {"/o?uploads", true, "/o", {"uploads="}},
	    {"/o?a=1&&b=2", true, "/o", {"a=1"}},
	    {"/o?b=2&a=1&", true, "/o", {"b=2", "a=1"}},
	    {"/o?k=a/b", false, "/o", {"k=a/b"}},
	};
	for (const Case& k : cases) {
		std::vector<std::string> params;
		ASSERT_EQ(canonicalUri(k.resource, params, k.v4), k.path);
		ASSERT(params == k.params);
	}
	return Void();
}

TEST_CASE("/backup/s3/digests") {
	struct Case {
		std::string input, sha1;
	};
	const std::vector<Case> cases = {
	    {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
	    {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
	    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
	    {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
	};
	for (const Case& k : cases)
		ASSERT_EQ(lowerHex(sha1Digest(k.input)), k.sha1);
	// Fed in pieces, and reused after final.
	Sha1 h;
	h.update("ab");
	h.update("c");
	ASSERT_EQ(lowerHex(h.final()), "a9993e364706816aba3e25717850c26c9cd0d89d");
	h.update("abc");
	ASSERT_EQ(lowerHex(h.final()), "a9993e364706816aba3e25717850c26c9cd0d89d");
	// HMAC-SHA1 (RFC 2202 cases 1 and 2, and a key longer than a block) and HMAC-SHA256 (RFC 4231 case 2).
	ASSERT_EQ(lowerHex(hmacSha1Raw(std::string(20, '\x0b'), "Hi There")), "b617318655057264e28bc0b6fb378c8ef146be00");
	ASSERT_EQ(lowerHex(hmacSha1Raw("Jefe", "what do ya want for nothing?")),
	          "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79");
	ASSERT_EQ(lowerHex(hmacSha1Raw(std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First")),
	          "aa4ae5e15272d00e95705637ce8a3b55ed402112");
	ASSERT_EQ(hmacSha256("Jefe", "what do ya want for nothing?"),
	          "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
	ASSERT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
	return Void();
}
