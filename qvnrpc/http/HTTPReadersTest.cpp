// The readers against scripted connections: every response and request case arrives whole and
// split at every byte offset, so a line, a delimiter or a chunk cut across reads is covered.
#include <cstdio>
#include <string>
#include <vector>

#include "flow/actor/Actor.h"
#include "flow/actor/Assert.h"
#include "flow/actor/Error.h"
#include "flow/actor/UnitTest.h"
#include "flow/knobs/ScopedFlowKnob.h"
#include "qvnrpc/http/HTTP.h"
#include "support/ByteScriptConnection.h"

namespace {

const std::string helloSum = HTTP::computeMD5Sum("hello");

struct ResponseCase {
	std::string bytes;
	bool headerOnly;
	int error; // 0: read succeeds
	int code;
	std::string content;
	int64_t contentLen;
	std::vector<std::pair<std::string, std::string>> headers; // a few that must be there
	bool wholeOnly = false;                                   // the outcome depends on what arrives in one read
};

const std::vector<ResponseCase>& responseCases() {
	static const std::vector<ResponseCase> cases = {
	    {"HTTP/1.1 200\r\nContent-Length: 0\r\n\r\n", false, 0, 200, "", 0, {}},
	    {"HTTP/1.0 404 Not Found\r\nContent-Length: 2\r\n\r\nno", false, 0, 404, "no", 2, {}},
	    {"http/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", false, error_code_http_bad_response},
	    {"HTTP/1.1 200 OK\r\nName:value\r\nContent-Length: 0\r\n\r\n", false, error_code_http_bad_response},
	    {"HTTP/1.1 200 OK\r\n:v\r\nContent-Length: 0\r\n\r\n", false, error_code_http_bad_response},
	    {"HTTP/1.1 200 OK\r\nNo colon here\r\nContent-Length: 0\r\n\r\n", false, error_code_http_bad_response},
	    {"HTTP/1.1 200 OK\r\nA: x\ry\r\nContent-Length: 0\r\n\r\n", false, error_code_http_bad_response},
	    {"HTTP/1.1 200 OK\r\nName: value  \r\nE: \r\nT:\t\tv\r\nX-A: 1\r\nx-a: 2\r\nContent-Length: 0\r\n\r\n",
	     false,
	     0,
	     200,
	     "",
	     0,
	     {{"name", "value  "}, {"E", ""}, {"T", "v"}, {"X-A", "2"}}},
	    {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello\r\n",
	     false,
	     error_code_http_bad_response,
	     0,
	     "",
	     0,
	     {},
	     true},
	    {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n", true, 0, 200, "", 10, {}},
	    {"HTTP/1.1 200 OK\r\n\r\n", true, 0, 200, "", -1, {}},
	    {"HTTP/1.1 204 No Content\r\n\r\n", false, error_code_http_bad_response},
	    {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", false, 0, 200, "hello", 5, {}},
	    {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;ext=1\r\nhel\r\n\r\n2\r\nlo\r\n0\r\nX-T: v\r\n\r\n",
	     false,
	     0,
	     200,
	     "hel\r\nlo",
	     7,
	     {{"X-T", "v"}}},
	    {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", false, 0, 200, "", 0, {}},
	    {"HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", false,
	     error_code_http_bad_response},
	    {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhelloX\r\n0\r\n\r\n", false,
	     error_code_http_bad_response},
	    {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n-5\r\nhello\r\n0\r\n\r\n", false,
	     error_code_http_bad_response},
	    {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n80000000\r\n", false, error_code_http_bad_response},
	    {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\nextra",
	     false,
	     error_code_http_bad_response,
	     0,
	     "",
	     0,
	     {},
	     true},
	    {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\nhello",
	     false,
	     0,
	     200,
	     "hello",
	     5,
	     {}},
	    {"HTTP/1.1 200 OK\r\nContent-Length: 2147483648\r\n\r\n", false, error_code_http_bad_response},
	    {"HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", false, error_code_http_bad_response},
	    {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-MD5: " + helloSum + "\r\n\r\nhello",
	     false,
	     0,
	     200,
	     "hello",
	     5,
	     {}},
	    {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-MD5: " + helloSum + "\r\n\r\nhellO", false,
	     error_code_http_bad_response},
	    {"HTTP/1.1 206 Partial\r\nContent-Length: 5\r\nContent-MD5: " + helloSum + "\r\n\r\nhellO", false,
	     error_code_http_bad_response},
	    {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhello", false, error_code_connection_failed},
	    {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n", false, error_code_connection_failed},
	};
	return cases;
}

} // namespace

TEST_CASE("/qvnrpc/HTTP/read_http_response") {
	for (const ResponseCase& c : responseCases()) {
		for (size_t at = 0; at < c.bytes.size(); ++at) {
			if (c.wholeOnly && at) break;
			auto conn = makeReference<ByteScriptConnection>(c.bytes, ByteScriptConnection::splitAt(c.bytes.size(), at));
			auto response = makeReference<HTTP::IncomingResponse>();
			int error = 0;
			try {
				co_await HTTP::read_http_response(response, conn, c.headerOnly);
			} catch (Error& e) {
				error = e.code();
			}
			if (error != c.error) {
				printf("case %s split at %zu: error %d, expected %d\n", c.bytes.c_str(), at, error, c.error);
				ASSERT(false);
			}
			if (error) continue;
			ASSERT_EQ(response->code, c.code);
			ASSERT_EQ(response->data.content, c.content);
			ASSERT_EQ(response->data.contentLen, c.contentLen);
			for (const auto& [name, value] : c.headers) {
				ASSERT(response->data.headers.count(name));
				ASSERT_EQ(response->data.headers[name], value);
			}
		}
	}

	// A partial answer's checksum is skipped only while the knob says so.
	{
		ScopedFlowKnob skip(&FlowKnobs::HTTP_RESPONSE_SKIP_VERIFY_CHECKSUM_FOR_PARTIAL_CONTENT, true);
		const std::string bytes =
		    "HTTP/1.1 206 Partial\r\nContent-Length: 5\r\nContent-MD5: " + helloSum + "\r\n\r\nhellO";
		auto conn = makeReference<ByteScriptConnection>(bytes, std::vector<size_t>{bytes.size()});
		auto response = makeReference<HTTP::IncomingResponse>();
		co_await HTTP::read_http_response(response, conn, false);
		ASSERT_EQ(response->data.content, "hellO");
	}

	// A head that never ends is refused once it passes 1 MiB, not buffered without bound.
	{
		const std::string bytes = "HTTP/1.1 200 OK\r\nX: " + std::string(HTTP::maxHeadBytes + 10, 'a');
		auto conn = makeReference<ByteScriptConnection>(bytes, std::vector<size_t>{bytes.size()});
		auto response = makeReference<HTTP::IncomingResponse>();
		int error = 0;
		try {
			co_await HTTP::read_http_response(response, conn, false);
		} catch (Error& e) {
			error = e.code();
		}
		ASSERT_EQ(error, error_code_http_bad_response);
	}
	co_return Void();
}

TEST_CASE("/qvnrpc/HTTP/read_http_request") {
	// (bytes, error, verb, resource, content)
	struct Case {
		std::string bytes;
		int error;
		std::string verb, resource, content;
	};
	const std::string sum = HTTP::computeMD5Sum("abc");
	const std::vector<Case> cases = {
	    {"GET /x HTTP/1.1\r\nContent-Length: 0\r\n\r\n", 0, "GET", "/x", ""},
	    {"PUT /y HTTP/2\r\nContent-Length: 3\r\nContent-MD5: " + sum + "\r\n\r\nabc", 0, "PUT", "/y", "abc"},
	    {"GET /x HTTP/1.1 \r\nContent-Length: 0\r\n\r\n", error_code_http_bad_response},
	    {"GET /x\r\nContent-Length: 0\r\n\r\n", error_code_http_bad_response},
	    {"GET /x HTTP/1.1 extra\r\nContent-Length: 0\r\n\r\n", error_code_http_bad_response},
	    {"GET /x HTTP/1.0\r\nContent-Length: 0\r\n\r\n", error_code_http_bad_response},
	    {"GET /x HTTPS/1.1\r\nContent-Length: 0\r\n\r\n", error_code_http_bad_response},
	    {"GET /x HTTP/1.1\r\n\r\n", error_code_http_bad_response},
	    {"PUT /y HTTP/1.1\r\nContent-Length: 3\r\nContent-MD5: " + sum + "\r\n\r\nabd", error_code_http_bad_response},
	};
	for (const Case& c : cases) {
		for (size_t at = 0; at < c.bytes.size(); ++at) {
			auto conn = makeReference<ByteScriptConnection>(c.bytes, ByteScriptConnection::splitAt(c.bytes.size(), at));
			auto request = makeReference<HTTP::IncomingRequest>();
			int error = 0;
			try {
				co_await HTTP::read_http_request(request, conn);
			} catch (Error& e) {
				error = e.code();
			}
			ASSERT_EQ(error, c.error);
			if (error) continue;
			ASSERT_EQ(request->verb, c.verb);
			ASSERT_EQ(request->resource, c.resource);
			ASSERT_EQ(request->data.content, c.content);
		}
	}
	co_return Void();
}
