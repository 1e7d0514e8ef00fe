// Reading one HTTP/1.1 message from a connection: layered readers that append to a string buffer
// and find lines in it, the header lines, a Content-Length or chunked body and its Content-MD5
// check, and the status and request lines. Anything malformed fails with http_bad_response.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "flow/actor/Actor.h"
#include "flow/actor/Assert.h"
#include "flow/actor/Error.h"
#include "flow/knobs/FlowKnobs.h"
#include "flow/net/Network.h"
#include "qvnrpc/http/HTTP.h"

namespace HTTP {

namespace {

// Lengths on the wire are carried as 32-bit ints; anything outside [0, 2^31) is refused.
constexpr int64_t maxLength32 = int64_t(1) << 31;

// Lines inside a chunked body (sizes and trailers) get the same bound as a head.
constexpr size_t maxChunkLine = maxHeadBytes;

} // namespace

Future<int> read_into_string(Reference<IConnection> conn, std::string* buf, int maxlen) {
	while (true) {
		const size_t original = buf->size();
		buf->resize(original + size_t(maxlen));
		int n = conn->read(reinterpret_cast<uint8_t*>(buf->data() + original),
		                   reinterpret_cast<uint8_t*>(buf->data() + original + maxlen));
		buf->resize(original + size_t(n));
		if (n > 0) co_return n;
		co_await conn->onReadable();
		co_await delay(0, TaskPriority::ReadSocket);
	}
}

Future<size_t> read_delimited_into_string(Reference<IConnection> conn, const char* delimiter, std::string* buf,
                                          size_t start, size_t maxLength) {
	const int lookBack = int(std::strlen(delimiter)) - 1;
	ASSERT(lookBack >= 0);
	size_t searchFrom = start;
	while (true) {
		const size_t found = buf->find(delimiter, searchFrom);
		if (found != std::string::npos) {
			if (found - start > maxLength) throw http_bad_response();
			co_return found - start;
		}
		// The delimiter may still begin within the allowed length and end in the next read.
		const size_t seen = buf->size() - start;
		if (seen > size_t(lookBack) && seen - size_t(lookBack) > maxLength) throw http_bad_response();
		if (buf->size() >= size_t(lookBack)) searchFrom = std::max(start, buf->size() - size_t(lookBack));
		co_await read_into_string(conn, buf, FLOW_KNOBS->HTTP_READ_SIZE);
	}
}

Future<Void> read_fixed_into_string(Reference<IConnection> conn, int len, std::string* buf, size_t start) {
	while (buf->size() < start + size_t(len))
		co_await read_into_string(conn, buf, FLOW_KNOBS->HTTP_READ_SIZE);
	co_return Void();
}

Future<Void> read_http_response_headers(Reference<IConnection> conn, Headers* headers, std::string* buf, size_t* pos,
                                        size_t maxLength) {
	const size_t headStart = *pos;
	while (true) {
		const size_t used = *pos - headStart;
		if (used > maxLength) throw http_bad_response();
		const size_t lineLen = co_await read_delimited_into_string(conn, "\r\n", buf, *pos, maxLength - used);
		if (lineLen == 0) {
			*pos += 2;
			co_return Void();
		}
		const char* line = buf->data() + *pos;
		const char* lineEnd = line + lineLen;
		// The name is everything before the first ':' of the line; it may not be empty, and a
		// line without ':' is not a header at all.
		const char* colon = static_cast<const char*>(std::memchr(line, ':', lineLen));
		if (!colon || colon == line) throw http_bad_response();
		const char* valueStart = colon + 1;
		if (valueStart == lineEnd || (*valueStart != ' ' && *valueStart != '\t')) throw http_bad_response();
		while (valueStart < lineEnd && (*valueStart == ' ' || *valueStart == '\t'))
			++valueStart;
		// The value runs to the first '\r', which must be the line's end.
		const char* cr = static_cast<const char*>(std::memchr(valueStart, '\r', size_t(lineEnd - valueStart) + 1));
		if (cr != lineEnd) throw http_bad_response();
		std::string name(line, colon);
		(*headers)[name] = std::string(valueStart, lineEnd);
		*pos += lineLen + 2;
	}
}

Future<Void> readHTTPData(HTTPData<std::string>* data, Reference<IConnection> conn, std::string* buf, size_t* pos,
                          bool headerOnly, bool skipCheckMD5) {
	data->headers.clear();
	co_await read_http_response_headers(conn, &data->headers, buf, pos, maxHeadBytes);

	auto lengthHeader = data->headers.find("Content-Length");
	data->contentLen =
	    lengthHeader == data->headers.end() ? -1 : std::strtoll(lengthHeader->second.c_str(), nullptr, 10);
	auto codingHeader = data->headers.find("Transfer-Encoding");
	const std::string coding = codingHeader == data->headers.end() ? std::string() : codingHeader->second;
	data->content.clear();

	if (headerOnly && *pos == buf->size()) co_return Void();

	if (lengthHeader == data->headers.end()) {
		if (coding != "chunked") throw http_bad_response();
		// Decode in place: `readAt` walks the framing, `writeAt` is the end of the decoded bytes,
		// so every data byte moves once and nothing is erased from the middle.
		data->content.assign(*buf, *pos, std::string::npos);
		*pos = 0;
		size_t readAt = 0, writeAt = 0;
		while (true) {
			const size_t lineLen =
			    co_await read_delimited_into_string(conn, "\r\n", &data->content, readAt, maxChunkLine);
			const std::string line = data->content.substr(readAt, lineLen);
			const long long chunkSize = std::strtoll(line.c_str(), nullptr, 16);
			if (chunkSize < 0 || chunkSize >= maxLength32) throw http_bad_response();
			readAt += lineLen + 2;
			if (chunkSize == 0) {
				data->contentLen = int64_t(writeAt);
				// Trailers are read after the decoded body; only what lies after them matters.
				size_t trailerPos = readAt;
				co_await read_http_response_headers(conn, &data->headers, &data->content, &trailerPos, maxChunkLine);
				if (trailerPos != data->content.size()) throw http_bad_response();
				data->content.resize(writeAt);
				*pos = writeAt;
				break;
			}
			co_await read_fixed_into_string(conn, int(chunkSize), &data->content, readAt);
			std::memmove(data->content.data() + writeAt, data->content.data() + readAt, size_t(chunkSize));
			writeAt += size_t(chunkSize);
			readAt += size_t(chunkSize);
			const size_t gap = co_await read_delimited_into_string(conn, "\r\n", &data->content, readAt, 0);
			if (gap != 0) throw http_bad_response();
			readAt += 2;
		}
	} else {
		if (data->contentLen < 0 || data->contentLen >= maxLength32) throw http_bad_response();
		data->content.assign(*buf, *pos, std::string::npos);
		*pos = 0;
		co_await read_fixed_into_string(conn, int(data->contentLen), &data->content, 0);
		if (int64_t(data->content.size()) != data->contentLen) throw http_bad_response();
	}

	if (!data->content.empty() && !skipCheckMD5 && !verifyMD5(data, false)) throw http_bad_response();
	co_return Void();
}

Future<Void> read_http_response(Reference<IncomingResponse> response, Reference<IConnection> conn, bool headerOnly) {
	std::string buf;
	size_t pos = 0;
	const size_t lineLen = co_await read_delimited_into_string(conn, "\r\n", &buf, 0, maxHeadBytes);
	// Scanned on its own copy so that the scan cannot run into the following lines.
	const std::string line = buf.substr(0, lineLen);
	int consumed = -1;
	float version = 0;
	int code = 0;
	std::sscanf(line.c_str(), "HTTP/%f %d%n", &version, &code, &consumed);
	if (consumed < 0) throw http_bad_response();
	response->version = version;
	response->code = code;
	pos = lineLen + 2;
	const bool skipCheckMD5 = code == 206 && FLOW_KNOBS->HTTP_RESPONSE_SKIP_VERIFY_CHECKSUM_FOR_PARTIAL_CONTENT;
	co_await readHTTPData(&response->data, conn, &buf, &pos, headerOnly, skipCheckMD5);
	co_return Void();
}

Future<Void> read_http_request(Reference<IncomingRequest> request, Reference<IConnection> conn) {
	std::string buf;
	size_t pos = 0;
	const size_t lineLen = co_await read_delimited_into_string(conn, "\r\n", &buf, 0, maxHeadBytes);
	std::istringstream tokens(buf.substr(0, lineLen));
	std::string version;
	if (!(tokens >> request->verb) || !(tokens >> request->resource) || !(tokens >> version)) throw http_bad_response();
	if (!tokens.eof()) throw http_bad_response();
	float number = 0;
	if (std::sscanf(version.c_str(), "HTTP/%f", &number) != 1 || double(number) < 1.1) throw http_bad_response();
	pos = lineLen + 2;
	co_await readHTTPData(&request->data, conn, &buf, &pos, false, false);
	co_return Void();
}

} // namespace HTTP
