// The HTTP/1.1 client's message records and wire form: the header map, requests and responses as
// written and as read, the head writers, percent-encoding and Content-MD5, the readers of requests
// and responses, the request round trip under rate control, and the proxy CONNECT tunnel. The blob
// store client sends every request through doRequest; the server (HTTPServer.h) reads and writes
// through the same functions. Network thread only.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <strings.h>

#include "flow/actor/Future.h"
#include "flow/net/IConnection.h"
#include "flow/net/Net2Packet.h"
#include "flow/util/Optional.h"
#include "flow/util/Reference.h"
#include "flow/util/Void.h"
#include "qvnrpc/file/IRateControl.h"

namespace HTTP {

// Names compare as ASCII without case: one entry per name, kept under its first spelling.
struct CaseInsensitiveLess {
	bool operator()(const std::string& a, const std::string& b) const { return strcasecmp(a.c_str(), b.c_str()) < 0; }
};
using Headers = std::map<std::string, std::string, CaseInsensitiveLess>;

// Written messages carry their body in an UnsentPacketQueue they do not own; read ones in a string.
template <class T>
struct HTTPData {
	Headers headers;
	int64_t contentLen = 0;
	T content{};
};

struct OutgoingRequest : ThreadUnsafeReferenceCounted<OutgoingRequest> {
	std::string verb;
	std::string resource;
	HTTPData<UnsentPacketQueue*> data;
};

struct IncomingResponse : ThreadUnsafeReferenceCounted<IncomingResponse> {
	float version = 0;
	int code = 0;
	HTTPData<std::string> data;
};

struct IncomingRequest : ThreadUnsafeReferenceCounted<IncomingRequest> {
	std::string verb;
	std::string resource;
	HTTPData<std::string> data;
	// Which request of its connection this is (1 for the first) and the connection's id: what a
	// test server needs to tell fresh connections from reused ones.
	int requestNumberOnConnection = 0;
	UID connectionId;
};

struct OutgoingResponse : ThreadUnsafeReferenceCounted<OutgoingResponse> {
	int code = 0;
	HTTPData<UnsentPacketQueue*> data;
	// Test seams for fixture servers. A non-empty reason is written instead of the table's (so a
	// code outside the table can be answered); a raw response writes its content queue as it is,
	// with no head and no Content-Length, for scripted or malformed answers.
	std::string reasonPhrase;
	bool raw = false;

	// Back to empty: no headers, no body, contentLen 0; the code is kept.
	void reset();
};

inline constexpr const char* HTTP_VERB_GET = "GET";
inline constexpr const char* HTTP_VERB_HEAD = "HEAD";
inline constexpr const char* HTTP_VERB_DELETE = "DELETE";
inline constexpr const char* HTTP_VERB_TRACE = "TRACE";
inline constexpr const char* HTTP_VERB_PUT = "PUT";
inline constexpr const char* HTTP_VERB_POST = "POST";
inline constexpr const char* HTTP_VERB_CONNECT = "CONNECT";

std::string urlEncode(const std::string& s, bool encodeSlash = false);
std::string urlEncodeQueryValue(const std::string& s);
// The base64 MD5 digest, 24 characters, no line feed.
std::string computeMD5Sum(const std::string& content);
// Whether the Content-MD5 header matches the body; a missing header gives !failIfHeaderMissing.
bool verifyMD5(HTTPData<std::string>* data, bool failIfHeaderMissing, Optional<std::string> contentSum = {});
// The reason phrase of one of the twelve known codes; any other code is an internal error.
std::string statusText(int code);
bool hasStatusText(int code);

void writeHeaders(const Headers& headers, PacketWriter& writer);
// Write the head into the chain starting at `first` and return the chain's last buffer. A CR or
// LF inside the verb, resource or a header fails with http_bad_response before anything is sent:
// it would let a caller's text smuggle another header or request.
PacketBuffer* writeRequestHeader(Reference<OutgoingRequest> request, PacketBuffer* first);
PacketBuffer* writeResponseHeader(Reference<OutgoingResponse> response, PacketBuffer* first);
// Sets Content-Length, puts the head in front of the body and hands everything to the connection.
Future<Void> writeResponse(Reference<IConnection> conn, Reference<OutgoingResponse> response);
std::string logResponse(Reference<IncomingResponse> response);

// Readers (see HTTPReaders.cpp). Every malformed message fails with http_bad_response; errors of
// the connection pass through.
Future<int> read_into_string(Reference<IConnection> conn, std::string* buf, int maxlen);
// The offset of `delimiter` from `start`. A search that passes maxLength bytes from `start`
// without finding it fails with http_bad_response.
Future<size_t> read_delimited_into_string(Reference<IConnection> conn, const char* delimiter, std::string* buf,
                                          size_t start, size_t maxLength = SIZE_MAX);
Future<Void> read_fixed_into_string(Reference<IConnection> conn, int len, std::string* buf, size_t start);
Future<Void> read_http_response_headers(Reference<IConnection> conn, Headers* headers, std::string* buf, size_t* pos,
                                        size_t maxLength = SIZE_MAX);
Future<Void> readHTTPData(HTTPData<std::string>* data, Reference<IConnection> conn, std::string* buf, size_t* pos,
                          bool headerOnly, bool skipCheckMD5);
Future<Void> read_http_response(Reference<IncomingResponse> response, Reference<IConnection> conn, bool headerOnly);
Future<Void> read_http_request(Reference<IncomingRequest> request, Reference<IConnection> conn);

// Most bytes a message head (status or request line and headers) may take.
inline constexpr size_t maxHeadBytes = 1 << 20;

// One request over an open connection that nobody else uses meanwhile; see HTTPRequest.cpp.
Future<Reference<IncomingResponse>> doRequest(Reference<IConnection> conn, Reference<OutgoingRequest> request,
                                              Reference<IRateControl> sendRate, int64_t* pSent,
                                              Reference<IRateControl> recvRate);

// The request id text: a random UID as 8-4-4-4-12 lower-case hexadecimal digits.
std::string makeRequestId();

// Asks the proxy on `conn` for a tunnel to host:service; ready once it answered 200.
Future<Void> sendProxyConnectRequest(Reference<IConnection> conn, std::string remoteHost, std::string remoteService);

} // namespace HTTP
