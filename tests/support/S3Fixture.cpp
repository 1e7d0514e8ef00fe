// The fixture store's request handling: one function per S3 operation on in-memory maps, the
// V4 check rebuilt from the request as received, and the faults the test chose.
#include "support/S3Fixture.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "flow/actor/Actor.h"
#include "flow/actor/Error.h"
#include "flow/actor/TimedActors.h"
#include "flow/net/Network.h"
#include "qvnclient/s3/Digests.h"

namespace {

const IPAddress fixtureLoopback(0x7f000001);

std::string md5Hex(const std::string& s) {
	unsigned char d[EVP_MAX_MD_SIZE];
	unsigned int n = 0;
	EVP_Digest(s.data(), s.size(), d, &n, EVP_md5(), nullptr);
	std::string out;
	for (unsigned i = 0; i < n; ++i)
		out += fmt::format("{:02x}", d[i]);
	return out;
}

std::string xmlEscape(const std::string& s) {
	std::string r;
	for (char c : s) {
		if (c == '&')
			r += "&amp;";
		else if (c == '<')
			r += "&lt;";
		else if (c == '>')
			r += "&gt;";
		else
			r += c;
	}
	return r;
}

void setBody(HTTP::OutgoingResponse* response, const std::string& body) {
	if (!body.empty()) {
		PacketWriter writer(response->data.content->getWriteBuffer(int(body.size())), nullptr);
		writer.serializeBytes(body.data(), int(body.size()));
		response->data.content->unsent_last = writer.finish();
	}
	response->data.contentLen = int64_t(body.size());
}

// A head-only answer whose Content-Length announces `length` bytes that are not sent (HEAD).
void setHeadAnswer(HTTP::OutgoingResponse* response, int code, int64_t length) {
	response->raw = true;
	setBody(response, fmt::format("HTTP/1.1 {} {}\r\nContent-Length: {}\r\n\r\n", code, code == 200 ? "OK" : "Not Found",
	                              length));
}

std::string lowerAscii(std::string s) {
	for (char& c : s)
		if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
	return s;
}

std::string trimmed(const std::string& s) {
	const size_t b = s.find_first_not_of(" \t\r\n\v\f");
	if (b == std::string::npos) return std::string();
	return s.substr(b, s.find_last_not_of(" \t\r\n\v\f") - b + 1);
}

// Rebuilds the V4 signature from the request as it arrived; true when it matches.
bool signatureMatches(const S3Fixture& f, const S3FixtureRequest& r, const std::string& auth) {
	const std::string credTag = "Credential=", headersTag = "SignedHeaders=", sigTag = "Signature=";
	const size_t c = auth.find(credTag), h = auth.find(headersTag), s = auth.find(sigTag);
	if (!auth.starts_with("AWS4-HMAC-SHA256 ") || c == std::string::npos || h == std::string::npos ||
	    s == std::string::npos)
		return false;
	const std::string credential = auth.substr(c + credTag.size(), auth.find(',', c) - c - credTag.size());
	const std::string signedList = auth.substr(h + headersTag.size(), auth.find(',', h) - h - headersTag.size());
	const std::string signature = auth.substr(s + sigTag.size());
	const size_t slash = credential.find('/');
	if (credential.substr(0, slash) != f.apiKey) return false;
	const std::string scope = credential.substr(slash + 1);
	const std::string dateStamp = scope.substr(0, scope.find('/'));
	std::string region = scope.substr(dateStamp.size() + 1);
	region = region.substr(0, region.find('/'));

	const std::string target = r.rawResource;
	const size_t q = target.find('?');
	const std::string path = target.substr(0, q);
	std::vector<std::string> params;
	if (q != std::string::npos) {
		std::string query = target.substr(q + 1);
		size_t at = 0;
		while (at <= query.size()) {
			const size_t amp = query.find('&', at);
			std::string piece = query.substr(at, amp == std::string::npos ? std::string::npos : amp - at);
			if (!piece.empty()) params.push_back(piece.find('=') == std::string::npos ? piece + "=" : piece);
			if (amp == std::string::npos) break;
			at = amp + 1;
		}
	}
	std::sort(params.begin(), params.end());
	std::string canonicalQuery;
	for (const auto& p : params)
		canonicalQuery += (canonicalQuery.empty() ? "" : "&") + p;

	std::string block;
	size_t at = 0;
	while (at <= signedList.size()) {
		const size_t semi = signedList.find(';', at);
		const std::string name = signedList.substr(at, semi == std::string::npos ? std::string::npos : semi - at);
		auto v = r.headers.find(name);
		if (v == r.headers.end()) return false;
		block += lowerAscii(name) + ":" + trimmed(v->second) + "\n";
		if (semi == std::string::npos) break;
		at = semi + 1;
	}
	auto payload = r.headers.find("x-amz-content-sha256");
	auto date = r.headers.find("x-amz-date");
	if (payload == r.headers.end() || date == r.headers.end()) return false;
	const std::string canonical = r.verb + "\n" + path + "\n" + canonicalQuery + "\n" + block + "\n" + signedList +
	                              "\n" + payload->second;
	const std::string toSign =
	    "AWS4-HMAC-SHA256\n" + date->second + "\n" + scope + "\n" + sha256Hex(canonical);
	std::string key = hmacSha256Raw("AWS4" + f.secret, dateStamp);
	key = hmacSha256Raw(key, region);
	key = hmacSha256Raw(key, "s3");
	key = hmacSha256Raw(key, "aws4_request");
	return hmacSha256(key, toSign) == signature;
}

void errorAnswer(HTTP::OutgoingResponse* response, int code, const std::string& s3Code) {
	response->code = code;
	setBody(response, "<Error><Code>" + s3Code + "</Code></Error>");
}

void serveList(S3Fixture& f, const S3FixtureRequest& r, const std::string& bucket, HTTP::OutgoingResponse* response) {
	auto b = f.buckets.find(bucket);
	if (b == f.buckets.end()) return errorAnswer(response, 404, "NoSuchBucket");
	const std::string prefix = r.query.count("prefix") ? r.query.at("prefix") : "";
	const std::string delimiter = r.query.count("delimiter") ? r.query.at("delimiter") : "";
	const std::string marker = r.query.count("marker") ? r.query.at("marker") : "";
	std::vector<std::pair<std::string, int64_t>> contents;
	std::vector<std::string> prefixes;
	int entries = 0;
	bool truncated = false;
	for (auto it = b->second.upper_bound(marker); it != b->second.end(); ++it) {
		const std::string& key = it->first;
		if (!key.starts_with(prefix)) continue;
		std::string folder;
		if (!delimiter.empty()) {
			const size_t d = key.find(delimiter, prefix.size());
			if (d != std::string::npos) folder = key.substr(0, d + delimiter.size());
		}
		if (!folder.empty() && (folder <= marker || (!prefixes.empty() && prefixes.back() == folder))) continue;
		if (entries == f.listPageSize) {
			truncated = true;
			break;
		}
		++entries;
		if (!folder.empty())
			prefixes.push_back(folder);
		else
			contents.emplace_back(key, int64_t(it->second.size()));
	}
	std::string body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ListBucketResult><Name>" + xmlEscape(bucket) +
	                   "</Name><IsTruncated>" + (truncated ? "true" : "false") + "</IsTruncated>";
	for (const auto& [key, size] : contents)
		body += "<Contents><Key>" + xmlEscape(key) + "</Key><Size>" + std::to_string(size) + "</Size></Contents>";
	for (const auto& p : prefixes)
		body += "<CommonPrefixes><Prefix>" + xmlEscape(p) + "</Prefix></CommonPrefixes>";
	body += "</ListBucketResult>";
	setBody(response, body);
}

void serve(S3Fixture& f, const S3FixtureRequest& r, const S3Fault& fault, HTTP::OutgoingResponse* response) {
	response->code = 200;
	std::string bucket, object;
	{
		std::string p = r.path.substr(1);
		const size_t slash = p.find('/');
		bucket = p.substr(0, slash);
		if (slash != std::string::npos) object = p.substr(slash + 1);
	}
	if (bucket.empty()) {
		if (r.verb != "GET") return errorAnswer(response, 405, "MethodNotAllowed");
		std::string body = "<ListAllMyBucketsResult><Buckets>";
		for (const auto& [name, objects] : f.buckets)
			body += "<Bucket><Name>" + xmlEscape(name) + "</Name></Bucket>";
		setBody(response, body + "</Buckets></ListAllMyBucketsResult>");
		return;
	}
	auto b = f.buckets.find(bucket);
	if (object.empty()) {
		if (r.verb == "HEAD") return setHeadAnswer(response, b == f.buckets.end() ? 404 : 200, 0);
		if (r.verb == "PUT") {
			if (b != f.buckets.end()) return errorAnswer(response, 409, "BucketAlreadyOwnedByYou");
			f.buckets[bucket];
			return;
		}
		if (r.verb == "GET") return serveList(f, r, bucket, response);
		return errorAnswer(response, 405, "MethodNotAllowed");
	}
	if (b == f.buckets.end()) return errorAnswer(response, 404, "NoSuchBucket");
	auto& objects = b->second;
	auto o = objects.find(object);
	if (r.verb == "HEAD") return setHeadAnswer(response, o == objects.end() ? 404 : 200, o == objects.end() ? 0 : int64_t(o->second.size()));
	if (r.verb == "DELETE") {
		if (o == objects.end()) return errorAnswer(response, 404, "NoSuchKey");
		objects.erase(o);
		response->code = 204;
		return;
	}
	if (r.verb == "GET") {
		if (o == objects.end()) return errorAnswer(response, 404, "NoSuchKey");
		auto range = r.headers.find("Range");
		if (range == r.headers.end() || fault.kind == S3Fault::IgnoreRange) return setBody(response, o->second);
		long long first = 0, last = 0;
		if (std::sscanf(range->second.c_str(), "bytes=%lld-%lld", &first, &last) != 2)
			return errorAnswer(response, 400, "InvalidRange");
		const long long size = (long long)o->second.size();
		if (first >= size) return errorAnswer(response, 416, "InvalidRange");
		last = std::min(last, size - 1);
		response->code = 206;
		return setBody(response, o->second.substr(size_t(first), size_t(last - first + 1)));
	}
	auto md5Check = [&]() {
		auto m = r.headers.find("Content-MD5");
		if (m == r.headers.end()) return true;
		return m->second == HTTP::computeMD5Sum(r.body);
	};
	if (r.verb == "PUT" && r.query.count("partNumber")) {
		auto u = f.uploads.find(r.query.count("uploadId") ? r.query.at("uploadId") : "");
		if (u == f.uploads.end()) return errorAnswer(response, 404, "NoSuchUpload");
		if (!md5Check()) return errorAnswer(response, 400, "BadDigest");
		u->second.parts[std::atoi(r.query.at("partNumber").c_str())] = r.body;
		if (fault.kind != S3Fault::NoETag) response->data.headers["ETag"] = "\"" + md5Hex(r.body) + "\"";
		return;
	}
	if (r.verb == "PUT") {
		if (!md5Check()) return errorAnswer(response, 400, "BadDigest");
		objects[object] = r.body;
		response->data.headers["ETag"] = "\"" + md5Hex(r.body) + "\"";
		return;
	}
	if (r.verb == "POST" && r.query.count("uploads")) {
		const std::string id = "upload-" + std::to_string(++f.nextUpload);
		f.uploads[id] = S3Fixture::Upload{bucket, object, {}};
		return setBody(response, "<InitiateMultipartUploadResult><Bucket>" + xmlEscape(bucket) + "</Bucket><UploadId>" +
		                             id + "</UploadId></InitiateMultipartUploadResult>");
	}
	if (r.verb == "POST" && r.query.count("uploadId")) {
		auto u = f.uploads.find(r.query.at("uploadId"));
		if (u == f.uploads.end()) return errorAnswer(response, 404, "NoSuchUpload");
		if (fault.kind == S3Fault::ErrorDocument)
			return setBody(response, "<Error><Code>InternalError</Code></Error>");
		// The parts named by the document, in its order, each with the ETag it was given.
		std::string whole;
		size_t at = 0;
		while ((at = r.body.find("<PartNumber>", at)) != std::string::npos) {
			const int n = std::atoi(r.body.c_str() + at + 12);
			const size_t e = r.body.find("<ETag>", at), ee = r.body.find("</ETag>", at);
			const std::string etag = r.body.substr(e + 6, ee - e - 6);
			auto part = u->second.parts.find(n);
			if (part == u->second.parts.end() || etag != "\"" + md5Hex(part->second) + "\"")
				return errorAnswer(response, 400, "InvalidPart");
			whole += part->second;
			at = ee;
		}
		objects[object] = whole;
		f.uploads.erase(u);
		return setBody(response, "<CompleteMultipartUploadResult><Key>" + xmlEscape(object) +
		                             "</Key></CompleteMultipartUploadResult>");
	}
	errorAnswer(response, 405, "MethodNotAllowed");
}

Future<Void> serveImpl(Reference<S3Fixture> f, Reference<HTTP::IncomingRequest> request,
                       Reference<HTTP::OutgoingResponse> response) {
	S3FixtureRequest r;
	r.verb = request->verb;
	r.rawResource = request->resource;
	// A plain HTTP proxy is sent absolute targets; the fixture serves them as the store behind it.
	if (r.rawResource.starts_with("http://")) {
		const size_t slash = r.rawResource.find('/', 7);
		r.proxiedTo = r.rawResource.substr(7, slash - 7);
		r.rawResource = slash == std::string::npos ? "/" : r.rawResource.substr(slash);
	}
	r.headers = request->data.headers;
	r.body = request->data.content;
	r.requestNumberOnConnection = request->requestNumberOnConnection;
	r.connectionId = request->connectionId;
	r.arrivedAt = now();
	const size_t q = r.rawResource.find('?');
	r.path = percentDecode(r.rawResource.substr(0, q));
	if (q != std::string::npos) {
		std::string query = r.rawResource.substr(q + 1);
		size_t at = 0;
		while (at <= query.size()) {
			const size_t amp = query.find('&', at);
			const std::string piece = query.substr(at, amp == std::string::npos ? std::string::npos : amp - at);
			if (!piece.empty()) {
				const size_t eq = piece.find('=');
				r.query[percentDecode(piece.substr(0, eq))] =
				    eq == std::string::npos ? std::string() : percentDecode(piece.substr(eq + 1));
			}
			if (amp == std::string::npos) break;
			at = amp + 1;
		}
	}
	f->seen.push_back(r);
	const size_t index = f->seen.size() - 1;
	const S3Fault fault = f->faultFor ? f->faultFor(r) : S3Fault();
	if (fault.kind == S3Fault::NoAnswer) co_await Future<Void>(Never());
	if (fault.kind == S3Fault::Slow) co_await delay(fault.seconds);
	if (fault.kind == S3Fault::Status) {
		response->code = fault.code;
		if (!HTTP::hasStatusText(fault.code)) response->reasonPhrase = "Fault";
		if (!fault.retryAfter.empty()) response->data.headers["Retry-After"] = fault.retryAfter;
		co_return Void();
	}
	auto auth = r.headers.find("Authorization");
	const bool signedOk = auth != r.headers.end() ? signatureMatches(*f, r, auth->second) : !f->requireSignature;
	if (!signedOk) {
		++f->badSignatures;
		errorAnswer(response.getPtr(), 403, "SignatureDoesNotMatch");
		if (!HTTP::hasStatusText(403)) response->reasonPhrase = "Forbidden";
		co_return Void();
	}
	serve(*f, r, fault, response.getPtr());
	if (fault.kind == S3Fault::BadReplyMD5) response->data.headers["Content-MD5"] = HTTP::computeMD5Sum("other");
	if (fault.kind == S3Fault::CloseHeader) response->data.headers["Connection"] = fault.retryAfter;
	if (!response->raw && !HTTP::hasStatusText(response->code)) response->reasonPhrase = "Fixture";
	if (index < f->seen.size()) f->seen[index].answeredCode = response->raw ? 200 : response->code;
	co_return Void();
}

} // namespace

std::string percentDecode(const std::string& s) {
	std::string out;
	for (size_t i = 0; i < s.size(); ++i) {
		if (s[i] == '%' && i + 2 < s.size()) {
			out += char(std::strtol(s.substr(i + 1, 2).c_str(), nullptr, 16));
			i += 2;
		} else {
			out += s[i];
		}
	}
	return out;
}

Future<Void> S3Fixture::serveRequest(Reference<HTTP::IncomingRequest> request,
                                     Reference<HTTP::OutgoingResponse> response) {
	return serveImpl(Reference<S3Fixture>::addRef(this), request, response);
}

int S3Fixture::count(const std::string& verb, const std::string& pathPrefix) const {
	return int(std::count_if(seen.begin(), seen.end(), [&](const S3FixtureRequest& r) {
		return r.verb == verb && r.path.starts_with(pathPrefix);
	}));
}

S3FixtureServer::S3FixtureServer()
  : fixture(makeReference<S3Fixture>()),
    server(makeReference<HTTP::SimulatedServer>(UID(0x53, 0x33), fixtureLoopback, 0)),
    address(server->registerNewServer(fixture, NetworkAddress(fixtureLoopback, 0, true, false))) {}

S3FixtureServer::~S3FixtureServer() {
	server->stop();
}

std::string S3FixtureServer::url(const std::string& resource, const std::string& params, bool signed_) const {
	std::string r = "blobstore://";
	if (signed_) r += fixture->apiKey + ":" + fixture->secret + "@";
	// Request rates far above what a test sends: the limiters' budgets start empty.
	r += fmt::format("127.0.0.1:{}/{}?sc=0&region=us-east-1&rps=100000&wrps=100000&rrps=100000&drps=100000",
	                 address.port, resource);
	if (!params.empty()) r += "&" + params;
	return r;
}
