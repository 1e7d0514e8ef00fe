// Messages as bytes: the encoders, Content-MD5 and its check, and the golden heads written for
// requests and responses, including the header map's case rules.
#include <string>
#include <vector>

#include "flow/actor/Actor.h"
#include "flow/actor/Assert.h"
#include "flow/actor/Error.h"
#include "flow/actor/UnitTest.h"
#include "qvnrpc/http/Base64String.h"
#include "qvnrpc/http/HTTP.h"
#include "support/ByteScriptConnection.h"

namespace {

std::string chainText(const PacketBuffer* b) {
	std::string text;
	for (; b; b = b->next)
		text.append(reinterpret_cast<const char*>(b->data()), size_t(b->bytes_written));
	return text;
}

void releaseChain(PacketBuffer* b) {
	while (b) {
		PacketBuffer* next = b->next;
		b->delref();
		b = next;
	}
}

void appendBody(UnsentPacketQueue& queue, const std::string& body) {
	PacketWriter writer(queue.getWriteBuffer(int(body.size())), nullptr);
	writer.serializeBytes(body.data(), int(body.size()));
	queue.unsent_last = writer.finish();
}

} // namespace

TEST_CASE("/qvnrpc/HTTP/encoders") {
	// (input, urlEncode, urlEncode with slash, query value)
	struct Case {
		std::string in, path, pathSlash, query;
	};
	const std::vector<Case> cases = {
	    {"a b/c~", "a%20b/c~", "a%20b%2Fc~", "a%20b/c%7E"},
	    {"a~b/c:d?e,f", "a~b/c%3Ad%3Fe%2Cf", "a~b%2Fc%3Ad%3Fe%2Cf", "a%7Eb/c:d?e,f"},
	    {"=&", "%3D%26", "%3D%26", "%3D%26"},
	    {"\xC3\xA9", "%C3%A9", "%C3%A9", "%C3%A9"},
	    {std::string("\0\x7f", 2), "%00%7F", "%00%7F", "%00%7F"},
	    {"", "", "", ""},
	};
	for (const Case& c : cases) {
		ASSERT_EQ(HTTP::urlEncode(c.in, false), c.path);
		ASSERT_EQ(HTTP::urlEncode(c.in, true), c.pathSlash);
		ASSERT_EQ(HTTP::urlEncodeQueryValue(c.in), c.query);
	}

	// The base64 text keeps its line form: a line feed per 72 characters and one at the end.
	ASSERT_EQ(encodeBase64String(""), "\n");
	ASSERT_EQ(encodeBase64String("f"), "Zg==\n");
	ASSERT_EQ(encodeBase64String("foobar"), "Zm9vYmFy\n");
	const std::string long54(54, '\xff');
	ASSERT_EQ(encodeBase64String(long54 + "\xff"), std::string(72, '/') + "\n/w==\n");

	ASSERT_EQ(HTTP::computeMD5Sum(""), "1B2M2Y8AsgTpgAmY7PhCfg==");
	ASSERT_EQ(HTTP::computeMD5Sum("Hello World Response!").size(), size_t(24));
	co_return Void();
}

TEST_CASE("/qvnrpc/HTTP/verifyMD5") {
	const std::string body = "some body";
	const std::string sum = HTTP::computeMD5Sum(body);
	// (header name or empty, header value, failIfHeaderMissing, expected)
	struct Case {
		std::string name, value;
		bool failIfMissing, expected;
	};
	const std::vector<Case> cases = {
	    {"", "", false, true},
	    {"", "", true, false},
	    {"Content-MD5", sum, true, true},
	    {"content-md5", sum, true, true},
	    {"Content-MD5", sum + " ", false, false},
	    {"Content-MD5", "garbage", false, false},
	};
	for (const Case& c : cases) {
		HTTP::HTTPData<std::string> data;
		data.content = body;
		if (!c.name.empty()) data.headers[c.name] = c.value;
		ASSERT_EQ(HTTP::verifyMD5(&data, c.failIfMissing), c.expected);
	}
	co_return Void();
}

TEST_CASE("/qvnrpc/HTTP/heads") {
	// Request head: order is case-insensitive, not insertion order.
	auto request = makeReference<HTTP::OutgoingRequest>();
	request->verb = "GET";
	request->resource = "/b/o";
	request->data.headers["B"] = "1";
	request->data.headers["a"] = "2";
	PacketBuffer* head = PacketBuffer::create(16384);
	HTTP::writeRequestHeader(request, head);
	ASSERT_EQ(chainText(head), "GET /b/o HTTP/1.1\r\na: 2\r\nB: 1\r\n\r\n");
	releaseChain(head);

	// A line break anywhere in the head would smuggle text: refused before anything is written.
	const std::vector<std::pair<std::string, std::string>> injections = {
	    {"resource", "/x HTTP/1.1\r\nEvil: 1"}, {"verb", "GET\n"}, {"name", "X\r\nY"}, {"value", "v\r\nY: z"}};
	for (const auto& [where, text] : injections) {
		auto bad = makeReference<HTTP::OutgoingRequest>();
		bad->verb = where == "verb" ? text : "GET";
		bad->resource = where == "resource" ? text : "/";
		if (where == "name") bad->data.headers[text] = "v";
		if (where == "value") bad->data.headers["X"] = text;
		PacketBuffer* buffer = PacketBuffer::create(16384);
		try {
			HTTP::writeRequestHeader(bad, buffer);
			ASSERT(false);
		} catch (Error& e) {
			ASSERT_EQ(e.code(), error_code_http_bad_response);
		}
		releaseChain(buffer);
	}

	// Whole responses through the writer: Content-Length is set under the handler's spelling.
	struct Case {
		int code;
		std::vector<std::pair<std::string, std::string>> headers;
		std::string body;
		int64_t contentLen;
		std::string expected;
	};
	const std::vector<Case> cases = {
	    {204, {}, "", 0, "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n"},
	    {200, {{"content-length", "5"}}, "1234567", 7, "HTTP/1.1 200 OK\r\ncontent-length: 7\r\n\r\n1234567"},
	    {503,
	     {{"B", "1"}, {"a", "2"}},
	     "",
	     0,
	     "HTTP/1.1 503 Service Unavailable\r\na: 2\r\nB: 1\r\nContent-Length: 0\r\n\r\n"},
	};
	for (const Case& c : cases) {
		UnsentPacketQueue content;
		auto response = makeReference<HTTP::OutgoingResponse>();
		response->code = c.code;
		for (const auto& [name, value] : c.headers)
			response->data.headers[name] = value;
		if (!c.body.empty()) appendBody(content, c.body);
		response->data.content = &content;
		response->data.contentLen = c.contentLen;
		// Seven bytes per write: the writer loops until the queue is empty.
		auto conn = makeReference<ByteScriptConnection>("", std::vector<size_t>{}, 7);
		co_await HTTP::writeResponse(conn, response);
		ASSERT_EQ(conn->written, c.expected);
		ASSERT(content.empty() || content.unsent_first->bytes_sent == content.unsent_first->bytes_written);
	}

	// A large body goes out in several writes of at most HTTP_SEND_SIZE bytes, never copied.
	{
		UnsentPacketQueue content;
		const std::string body(200000, 'x');
		appendBody(content, body);
		auto response = makeReference<HTTP::OutgoingResponse>();
		response->code = 200;
		response->data.content = &content;
		response->data.contentLen = int64_t(body.size());
		auto conn = makeReference<ByteScriptConnection>("", std::vector<size_t>{});
		co_await HTTP::writeResponse(conn, response);
		ASSERT_EQ(conn->written, "HTTP/1.1 200 OK\r\nContent-Length: 200000\r\n\r\n" + body);
	}

	ASSERT_EQ(HTTP::statusText(429), "Too Many Requests");
	try {
		HTTP::statusText(413);
		ASSERT(false);
	} catch (Error& e) {
		ASSERT_EQ(e.code(), error_code_internal_error);
	}

	auto read = makeReference<HTTP::IncomingResponse>();
	read->code = 200;
	read->data.contentLen = 2;
	read->data.headers["X"] = "y";
	read->data.content = "ab";
	ASSERT_EQ(
	    HTTP::logResponse(read),
	    "Response Code: 200\nResponse ContentLen: 2\nReponse Header: X: y\n-- RESPONSE CONTENT--\nab\n--------\n");
	co_return Void();
}
