// Message records as bytes: percent-encoding, Content-MD5, reason phrases, the head writers and
// the writing of a whole response onto a connection.
#include <cstring>
#include <string_view>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "flow/actor/Actor.h"
#include "flow/actor/Assert.h"
#include "flow/actor/Buggify.h"
#include "flow/actor/Error.h"
#include "flow/knobs/FlowKnobs.h"
#include "flow/net/Network.h"
#include "qvnrpc/http/Base64String.h"
#include "qvnrpc/http/HTTP.h"

namespace HTTP {

namespace {

constexpr char hexDigits[] = "0123456789ABCDEF";

void appendEscaped(std::string& out, unsigned char c) {
	out += '%';
	out += hexDigits[c >> 4];
	out += hexDigits[c & 15];
}

bool isUnreserved(unsigned char c) {
	return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Text that goes on the wire as part of a head line.
void checkHeadText(std::string_view text) {
	if (text.find_first_of("\r\n") != std::string_view::npos) throw http_bad_response();
}

void checkHead(const std::string& first, const std::string& second, const Headers& headers) {
	checkHeadText(first);
	checkHeadText(second);
	for (const auto& [name, value] : headers) {
		checkHeadText(name);
		checkHeadText(value);
	}
}

PacketBuffer* spliceHead(UnsentPacketQueue* queue, PacketBuffer* head, PacketBuffer* headLast) {
	headLast->next = queue->unsent_first;
	queue->unsent_first = head;
	if (!queue->unsent_last) queue->unsent_last = headLast;
	return head;
}

const std::pair<int, const char*> reasonPhrases[] = {
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {204, "No Content"},
    {401, "Unauthorized"},
    {406, "Not Acceptable"},
    {408, "Timeout"},
    {429, "Too Many Requests"},
    {500, "Internal Server Error"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
};

} // namespace

std::string urlEncode(const std::string& s, bool encodeSlash) {
	std::string out;
	out.reserve(s.size() * 3);
	for (unsigned char c : s) {
		if (isUnreserved(c) || c == '-' || c == '.' || c == '_' || c == '~')
			out += char(c);
		else if (c == '/' && !encodeSlash)
			out += char(c);
		else
			appendEscaped(out, c);
	}
	return out;
}

std::string urlEncodeQueryValue(const std::string& s) {
	std::string out;
	out.reserve(s.size() * 3);
	for (unsigned char c : s) {
		if (isUnreserved(c) || (c && std::strchr(",-./:?_", c)))
			out += char(c);
		else
			appendEscaped(out, c);
	}
	return out;
}

std::string computeMD5Sum(const std::string& content) {
	unsigned char digest[EVP_MAX_MD_SIZE];
	unsigned int length = 0;
	if (!EVP_Digest(content.data(), content.size(), digest, &length, EVP_md5(), nullptr)) throw internal_error();
	std::string sum = encodeBase64String(std::string(reinterpret_cast<const char*>(digest), length));
	sum.pop_back(); // the encoder's closing line feed
	return sum;
}

bool verifyMD5(HTTPData<std::string>* data, bool failIfHeaderMissing, Optional<std::string> contentSum) {
	auto header = data->headers.find("Content-MD5");
	if (header == data->headers.end()) return !failIfHeaderMissing;
	if (!contentSum.present()) contentSum = computeMD5Sum(data->content);
	return header->second == contentSum.get();
}

bool hasStatusText(int code) {
	for (const auto& [known, text] : reasonPhrases)
		if (known == code) return true;
	return false;
}

std::string statusText(int code) {
	for (const auto& [known, text] : reasonPhrases)
		if (known == code) return text;
	UNREACHABLE();
}

void writeHeaders(const Headers& headers, PacketWriter& writer) {
	for (const auto& [name, value] : headers) {
		writer.serializeBytes(name.data(), int(name.size()));
		writer.serializeBytes(": ", 2);
		writer.serializeBytes(value.data(), int(value.size()));
		writer.serializeBytes("\r\n", 2);
	}
	writer.serializeBytes("\r\n", 2);
}

PacketBuffer* writeRequestHeader(Reference<OutgoingRequest> request, PacketBuffer* first) {
	checkHead(request->verb, request->resource, request->data.headers);
	PacketWriter writer(first, nullptr);
	writer.serializeBytes(request->verb.data(), int(request->verb.size()));
	writer.serializeBytes(" ", 1);
	writer.serializeBytes(request->resource.data(), int(request->resource.size()));
	writer.serializeBytes(" HTTP/1.1\r\n", 11);
	writeHeaders(request->data.headers, writer);
	return writer.finish();
}

PacketBuffer* writeResponseHeader(Reference<OutgoingResponse> response, PacketBuffer* first) {
	const std::string reason = response->reasonPhrase.empty() ? statusText(response->code) : response->reasonPhrase;
	checkHead(reason, "", response->data.headers);
	PacketWriter writer(first, nullptr);
	const std::string line = fmt::format("HTTP/1.1 {} {}\r\n", response->code, reason);
	writer.serializeBytes(line.data(), int(line.size()));
	writeHeaders(response->data.headers, writer);
	return writer.finish();
}

void OutgoingResponse::reset() {
	data.headers.clear();
	if (data.content) data.content->discardAll();
	data.contentLen = 0;
}

Future<Void> writeResponse(Reference<IConnection> conn, Reference<OutgoingResponse> response) {
	ASSERT(response.isValid());
	UnsentPacketQueue* queue = response->data.content;
	if (!response->raw) {
		response->data.headers["Content-Length"] = std::to_string(response->data.contentLen);
		PacketBuffer* head = PacketBuffer::create(16384);
		PacketBuffer* last;
		try {
			last = writeResponseHeader(response, head);
		} catch (...) {
			for (PacketBuffer* b = head; b;) {
				PacketBuffer* next = b->next;
				b->delref();
				b = next;
			}
			throw;
		}
		spliceHead(queue, head, last);
	}
	while (true) {
		int limit = FLOW_KNOBS->HTTP_SEND_SIZE;
		if (BUGGIFY_WITH_PROB(0.01)) limit = deterministicRandom()->uniformInt(1, 10);
		if (queue->unsent_first && queue->unsent_first->bytes_written > queue->unsent_first->bytes_sent) {
			int n = conn->write(queue->unsent_first, limit);
			queue->sent(n);
		}
		if (!queue->unsent_first || queue->unsent_first->bytes_written == queue->unsent_first->bytes_sent) break;
		co_await conn->onWritable();
		co_await yield(TaskPriority::WriteSocket);
	}
	co_return Void();
}

std::string logResponse(Reference<IncomingResponse> response) {
	std::string out = fmt::format("Response Code: {0}\n", response->code);
	out += fmt::format("Response ContentLen: {0}\n", response->data.contentLen);
	for (const auto& [name, value] : response->data.headers)
		out += fmt::format("Reponse Header: {0}: {1}\n", name, value);
	out += "-- RESPONSE CONTENT--\n";
	out += response->data.content;
	out += "\n--------\n";
	return out;
}

} // namespace HTTP
