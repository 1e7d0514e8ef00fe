// Request signing: the canonical path and query of a resource (shared with the request line, so
// the signed and the sent path are one text), Signature Version 4 with an unsigned payload and a
// fixed set of signed headers, and the older HMAC-SHA1 signature.
#include <algorithm>
#include <ctime>
#include <utility>
#include <vector>

#include "flow/actor/Assert.h"
#include "flow/util/Base64.h"
#include "qvnclient/s3/Digests.h"
#include "qvnclient/s3/S3BlobStore.h"

namespace {

bool isPosixSpace(char c) {
	return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string trimmed(const std::string& s) {
	size_t b = 0, e = s.size();
	while (b < e && isPosixSpace(s[b]))
		++b;
	while (e > b && isPosixSpace(s[e - 1]))
		--e;
	return s.substr(b, e - b);
}

std::string lowerAscii(std::string s) {
	for (char& c : s)
		if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
	return s;
}

std::string utcText(time_t t, const char* format) {
	struct tm parts;
	gmtime_r(&t, &parts);
	char buf[64];
	const size_t n = strftime(buf, sizeof(buf), format, &parts);
	return std::string(buf, n);
}

} // namespace

std::string canonicalUri(const std::string& resource, std::vector<std::string>& queryParameters, bool v4Encoding) {
	const size_t slash = resource.find('/');
	std::string path = slash == std::string::npos ? "/" : "/" + resource.substr(slash + 1);
	if (const size_t q = path.rfind('?'); q != std::string::npos) path.resize(q);
	path = v4Encoding ? HTTP::urlEncode(path, false) : HTTP::urlEncodeQueryValue(path);

	const size_t q = resource.rfind('?');
	std::string query = q == std::string::npos ? std::string() : resource.substr(q + 1);
	size_t at = 0;
	while (at <= query.size()) {
		const size_t amp = query.find('&', at);
		const std::string piece = query.substr(at, amp == std::string::npos ? std::string::npos : amp - at);
		if (piece.empty()) break;
		const size_t eq = piece.find('=');
		const std::string name = piece.substr(0, eq);
		const std::string value = eq == std::string::npos ? std::string() : piece.substr(eq + 1);
		if (v4Encoding)
			queryParameters.push_back(HTTP::urlEncode(name, true) + "=" + HTTP::urlEncode(value, true));
		else
			queryParameters.push_back(HTTP::urlEncodeQueryValue(name) + "=" + HTTP::urlEncodeQueryValue(value));
		if (amp == std::string::npos) break;
		at = amp + 1;
	}
	return path;
}

void S3BlobStoreEndpoint::signRequestV4(const std::string& verb, const std::string& resource, HTTP::Headers& headers,
                                        const std::string& fixedAmzDate, const std::string& fixedDateStamp) {
	if (!credentials.present()) return;
	const Credentials creds = credentials.get();

	std::string amzDate = fixedAmzDate, dateStamp = fixedDateStamp;
	if (amzDate.empty() || dateStamp.empty()) {
		const time_t t = time(nullptr);
		amzDate = utcText(t, "%Y%m%dT%H%M%SZ");
		dateStamp = utcText(t, "%Y%m%d");
	}

	std::vector<std::string> params;
	const std::string path = canonicalUri(resource, params, true);
	std::sort(params.begin(), params.end());
	std::string query;
	for (const std::string& p : params)
		query += (query.empty() ? "" : "&") + p;

	ASSERT(!headers["Host"].empty());
	headers["x-amz-content-sha256"] = "UNSIGNED-PAYLOAD";
	headers["x-amz-date"] = amzDate;

	std::vector<std::pair<std::string, std::string>> signedHeaders;
	signedHeaders.emplace_back("host", trimmed(headers["Host"]));
	if (auto ct = headers.find("Content-Type"); ct != headers.end())
		signedHeaders.emplace_back("content-type", trimmed(ct->second));
	if (auto md5 = headers.find("Content-MD5"); md5 != headers.end())
		signedHeaders.emplace_back("content-md5", trimmed(md5->second));
	for (const auto& [name, value] : headers)
		if (name.size() >= 5 && name.compare(0, 5, "x-amz") == 0)
			signedHeaders.emplace_back(lowerAscii(name), trimmed(value));
	std::sort(signedHeaders.begin(), signedHeaders.end());

	std::string headerBlock, headerList;
	for (const auto& [name, value] : signedHeaders) {
		headerBlock += name + ":" + value + "\n";
		headerList += (headerList.empty() ? "" : ";") + name;
	}
	const std::string canonicalRequest =
	    verb + "\n" + path + "\n" + query + "\n" + headerBlock + "\n" + headerList + "\nUNSIGNED-PAYLOAD";
	const std::string scope = dateStamp + "/" + region + "/s3/aws4_request";
	const std::string toSign = "AWS4-HMAC-SHA256\n" + amzDate + "\n" + scope + "\n" + sha256Hex(canonicalRequest);

	std::string key = hmacSha256Raw("AWS4" + creds.secret, dateStamp);
	key = hmacSha256Raw(key, region);
	key = hmacSha256Raw(key, "s3");
	key = hmacSha256Raw(key, "aws4_request");
	const std::string signature = hmacSha256(key, toSign);
	headers["Authorization"] = "AWS4-HMAC-SHA256 Credential=" + creds.apiKey + "/" + scope +
	                           ", SignedHeaders=" + headerList + ", Signature=" + signature;
}

void S3BlobStoreEndpoint::signRequestV2(const std::string& verb, const std::string& resource, HTTP::Headers& headers) {
	if (!credentials.present()) return;
	const Credentials creds = credentials.get();
	headers["Date"] = utcText(time(nullptr), "%a, %d %b %Y %H:%M:%S GMT");

	std::string toSign = verb + "\n";
	if (auto md5 = headers.find("Content-MD5"); md5 != headers.end()) toSign += md5->second;
	toSign += "\n";
	if (auto ct = headers.find("Content-Type"); ct != headers.end()) toSign += ct->second;
	toSign += "\n";
	toSign += headers["Date"] + "\n";
	for (const auto& [name, value] : headers)
		if ((name.size() >= 5 && name.compare(0, 5, "x-amz") == 0) ||
		    (name.size() >= 8 && name.compare(0, 8, "x-tarnix") == 0))
			toSign += name + ":" + value + "\n";
	toSign += resource;
	// A GET signs its path only.
	if (verb == "GET")
		if (const size_t q = resource.rfind('?'); q != std::string::npos) toSign.resize(toSign.size() - (resource.size() - q));

	std::string signature = encodeBase64String(hmacSha1Raw(creds.secret, toSign));
	signature.pop_back();
	headers["Authorization"] = "AWS " + creds.apiKey + ":" + signature;
}
