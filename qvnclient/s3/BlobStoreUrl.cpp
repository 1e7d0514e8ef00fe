// "blobstore://" URLs: the parameter record with its long and short names and defaults, the
// parser, the region implied by a host name, the URL printed back for a resource and the request
// path of a bucket or object.
#include <cerrno>
#include <climits>
#include <cstdlib>

#include <fmt/format.h>

#include "flow/actor/Assert.h"
#include "flow/actor/Error.h"
#include "flow/net/Hostname.h"
#include "flow/net/NetworkAddress.h"
#include "flow/trace/Trace.h"
#include "qvnclient/knobs/KnobCollections.h"
#include "qvnclient/s3/S3BlobStore.h"
#include "qvnrpc/http/RedactedUrl.h"

BlobStoreKnobs::BlobStoreKnobs() {
	secure_connection = 1;
	connect_tries = CLIENT_KNOBS->BLOBSTORE_CONNECT_TRIES;
	connect_timeout = CLIENT_KNOBS->BLOBSTORE_CONNECT_TIMEOUT;
	max_connection_life = CLIENT_KNOBS->BLOBSTORE_MAX_CONNECTION_LIFE;
	request_tries = CLIENT_KNOBS->BLOBSTORE_REQUEST_TRIES;
	request_timeout_min = CLIENT_KNOBS->BLOBSTORE_REQUEST_TIMEOUT_MIN;
	requests_per_second = CLIENT_KNOBS->BLOBSTORE_REQUESTS_PER_SECOND;
	list_requests_per_second = CLIENT_KNOBS->BLOBSTORE_LIST_REQUESTS_PER_SECOND;
	write_requests_per_second = CLIENT_KNOBS->BLOBSTORE_WRITE_REQUESTS_PER_SECOND;
	read_requests_per_second = CLIENT_KNOBS->BLOBSTORE_READ_REQUESTS_PER_SECOND;
	delete_requests_per_second = CLIENT_KNOBS->BLOBSTORE_DELETE_REQUESTS_PER_SECOND;
	multipart_max_part_size = CLIENT_KNOBS->BLOBSTORE_MULTIPART_MAX_PART_SIZE;
	multipart_min_part_size = CLIENT_KNOBS->BLOBSTORE_MULTIPART_MIN_PART_SIZE;
	concurrent_requests = CLIENT_KNOBS->BLOBSTORE_CONCURRENT_REQUESTS;
	concurrent_uploads = CLIENT_KNOBS->BLOBSTORE_CONCURRENT_UPLOADS;
	concurrent_lists = CLIENT_KNOBS->BLOBSTORE_CONCURRENT_LISTS;
	concurrent_reads_per_file = CLIENT_KNOBS->BLOBSTORE_CONCURRENT_READS_PER_FILE;
	concurrent_writes_per_file = CLIENT_KNOBS->BLOBSTORE_CONCURRENT_WRITES_PER_FILE;
	enable_read_cache = CLIENT_KNOBS->BLOBSTORE_ENABLE_READ_CACHE;
	read_block_size = CLIENT_KNOBS->BLOBSTORE_READ_BLOCK_SIZE;
	read_ahead_blocks = CLIENT_KNOBS->BLOBSTORE_READ_AHEAD_BLOCKS;
	read_cache_blocks_per_file = CLIENT_KNOBS->BLOBSTORE_READ_CACHE_BLOCKS_PER_FILE;
	max_send_bytes_per_second = CLIENT_KNOBS->BLOBSTORE_MAX_SEND_BYTES_PER_SECOND;
	max_recv_bytes_per_second = CLIENT_KNOBS->BLOBSTORE_MAX_RECV_BYTES_PER_SECOND;
	sdk_auth = 0;
	global_connection_pool = CLIENT_KNOBS->BLOBSTORE_GLOBAL_CONNECTION_POOL;
	max_delay_retryable_error = CLIENT_KNOBS->BLOBSTORE_MAX_DELAY_RETRYABLE_ERROR;
	max_delay_connection_failed = CLIENT_KNOBS->BLOBSTORE_MAX_DELAY_CONNECTION_FAILED;
}

bool BlobStoreKnobs::set(const std::string& name, int value) {
	if (name == "request_timeout" || name == "rto") {
		request_timeout_min = value;
		return true;
	}
#define BLOBSTORE_SET(field, shortName)                                                                                \
	if (name == #field || name == #shortName) {                                                                        \
		field = value;                                                                                                 \
		return true;                                                                                                   \
	}
	BLOBSTORE_PARAMETERS(BLOBSTORE_SET)
#undef BLOBSTORE_SET
	return false;
}

std::string BlobStoreKnobs::getUrlParameters() const {
	static const BlobStoreKnobs defaults;
	std::string r;
	auto add = [&r](const char* shortName, int value, int defaultValue) {
		if (value != defaultValue) r += fmt::format("{}{}={}", r.empty() ? "" : "&", shortName, value);
	};
	// The printed order differs from the field order: the request concurrency goes ahead of the
	// part sizes and the time-out prints under its short alias.
	add("sc", secure_connection, defaults.secure_connection);
	add("ct", connect_tries, defaults.connect_tries);
	add("cto", connect_timeout, defaults.connect_timeout);
	add("mcl", max_connection_life, defaults.max_connection_life);
	add("rt", request_tries, defaults.request_tries);
	add("rto", request_timeout_min, defaults.request_timeout_min);
	add("rps", requests_per_second, defaults.requests_per_second);
	add("lrps", list_requests_per_second, defaults.list_requests_per_second);
	add("wrps", write_requests_per_second, defaults.write_requests_per_second);
	add("rrps", read_requests_per_second, defaults.read_requests_per_second);
	add("drps", delete_requests_per_second, defaults.delete_requests_per_second);
	add("cr", concurrent_requests, defaults.concurrent_requests);
	add("maxps", multipart_max_part_size, defaults.multipart_max_part_size);
	add("minps", multipart_min_part_size, defaults.multipart_min_part_size);
	add("cu", concurrent_uploads, defaults.concurrent_uploads);
	add("cl", concurrent_lists, defaults.concurrent_lists);
	add("crpf", concurrent_reads_per_file, defaults.concurrent_reads_per_file);
	add("cwpf", concurrent_writes_per_file, defaults.concurrent_writes_per_file);
	add("erc", enable_read_cache, defaults.enable_read_cache);
	add("rbs", read_block_size, defaults.read_block_size);
	add("rab", read_ahead_blocks, defaults.read_ahead_blocks);
	add("rcb", read_cache_blocks_per_file, defaults.read_cache_blocks_per_file);
	add("sbps", max_send_bytes_per_second, defaults.max_send_bytes_per_second);
	add("rbps", max_recv_bytes_per_second, defaults.max_recv_bytes_per_second);
	add("sa", sdk_auth, defaults.sdk_auth);
	add("gcp", global_connection_pool, defaults.global_connection_pool);
	add("dre", max_delay_retryable_error, defaults.max_delay_retryable_error);
	add("dcf", max_delay_connection_failed, defaults.max_delay_connection_failed);
	return r;
}

int BlobStoreKnobs::minimumValue(const std::string& name) {
	for (const char* flag : {"secure_connection", "sc", "enable_read_cache", "erc", "sdk_auth", "sa",
	                         "global_connection_pool", "gcp"})
		if (name == flag) return INT32_MIN;
	for (const char* zeroOk : {"max_connection_life", "mcl", "read_ahead_blocks", "rab", "read_cache_blocks_per_file",
	                           "rcb", "max_delay_retryable_error", "dre", "max_delay_connection_failed", "dcf"})
		if (name == zeroOk) return 0;
	return 1;
}

std::string guessRegionFromHost(const std::string& host) {
	std::string lower = host;
	for (char& c : lower)
		if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
	for (const char* prefix : {"s3.", "cos.", "oss-", "obs."}) {
		const size_t at = lower.find(prefix);
		if (at == std::string::npos) continue;
		if (at > 0 && lower[at - 1] != '.') continue;
		std::string rest = lower.substr(at);
		if (std::string(prefix) != "oss-") rest = rest.substr(std::string(prefix).size());
		return rest.substr(0, rest.find('.'));
	}
	return std::string();
}

std::string S3BlobStoreEndpoint::getURLFormat(bool withResource) {
	return fmt::format("blobstore://<api_key>:<secret>:<security_token>@<host>[:<port>]/{}[?<param>=<value>[&<param>="
	                   "<value>]...]",
	                   withResource ? "<name>" : "");
}

namespace {

// Text before the first `sep` (all of it when absent); the view moves past the separator.
std::string eat(std::string& view, const std::string& sep) {
	const size_t at = view.find(sep);
	std::string head = view.substr(0, at);
	view = at == std::string::npos ? std::string() : view.substr(at + sep.size());
	return head;
}

std::string eatAny(std::string& view, const char* chars, char* stoppedAt) {
	const size_t at = view.find_first_of(chars);
	*stoppedAt = at == std::string::npos ? '\0' : view[at];
	std::string head = view.substr(0, at);
	view = at == std::string::npos ? std::string() : view.substr(at + 1);
	return head;
}

struct BadUrl {
	std::string message;
};

// strtoll's rules: leftovers, a 0 that is not "0", and overflow are rejected.
bool parseParameterValue(const std::string& text, int64_t* out) {
	errno = 0;
	char* end = nullptr;
	const long long v = std::strtoll(text.c_str(), &end, 10);
	if (*end != '\0') return false;
	if (v == 0 && text != "0") return false;
	if ((v == LLONG_MIN || v == LLONG_MAX) && errno == ERANGE) return false;
	*out = v;
	return true;
}

} // namespace

Reference<S3BlobStoreEndpoint> S3BlobStoreEndpoint::fromUrl(const std::string& url, const Optional<std::string>& proxy,
                                                            std::string* resourceFromUrl, std::string* errorText,
                                                            std::map<std::string, std::string>* ignoredParameters) {
	if (resourceFromUrl) resourceFromUrl->clear();
	try {
		std::string rest = url;
		const std::string prefix = eat(rest, "://");
		if (prefix != "blobstore") throw BadUrl{fmt::format("Invalid blobstore URL prefix '{}'", prefix)};

		Optional<std::string> proxyHost, proxyPort;
		if (proxy.present()) {
			std::string p = proxy.get();
			if (p.find("://") != std::string::npos) {
				const std::string proxyPrefix = eat(p, "://");
				if (proxyPrefix != "http")
					throw BadUrl{fmt::format(
					    "Invalid proxy URL prefix '{}'. Either don't use a prefix, or use http://", proxyPrefix)};
			}
			if (!Hostname::isHostname(p) && !NetworkAddress::parseOptional(p).present())
				throw BadUrl{fmt::format(
				    "'{}' is not a valid value for proxy. Format should be either IP:port or host:port.", p)};
			std::string pv = p;
			proxyHost = eat(pv, ":");
			proxyPort = pv;
		}

		Optional<std::string> credentialsPart;
		if (url.find('@') != std::string::npos) credentialsPart = eat(rest, "@");

		char stop = '\0';
		std::string hostPart = eatAny(rest, "/?", &stop);
		std::string resource, query;
		if (stop == '/') {
			resource = eat(rest, "?");
			query = rest;
		} else if (stop == '?') {
			query = rest;
		}

		std::string host = eat(hostPart, ":");
		const std::string service = hostPart;
		if (host.empty()) throw BadUrl{"host cannot be empty"};

		std::string region = guessRegionFromHost(host);
		BlobStoreKnobs knobs;
		HTTP::Headers extraHeaders;
		while (true) {
			const std::string name = eat(query, "=");
			if (name.empty()) break;
			std::string value = eat(query, "&");
			if (name == "header") {
				std::string v = value;
				const std::string headerName = eat(v, ":");
				if (headerName.empty() || v.empty())
					throw BadUrl{fmt::format("'{}' is not a valid value for '{}' parameter.  Format is "
					                         "<FieldName>:<FieldValue> where strings are not empty.",
					                         value, name)};
				std::string& entry = extraHeaders[headerName];
				if (!entry.empty()) entry += ",";
				entry += v;
				continue;
			}
			if (name == "region") {
				region = value;
				continue;
			}
			BlobStoreKnobs probe;
			if (probe.set(name, 0)) {
				int64_t v = 0;
				// Values below a field's minimum would divide by zero or wait forever later.
				if (!parseParameterValue(value, &v) || int(uint32_t(uint64_t(v))) < BlobStoreKnobs::minimumValue(name))
					throw BadUrl{fmt::format("{} is not a valid value for {}", value, name)};
				const bool stored = knobs.set(name, int(uint32_t(uint64_t(v))));
				ASSERT(stored);
				continue;
			}
			if (!ignoredParameters) throw BadUrl{fmt::format("{} is not a valid parameter name", name)};
			(*ignoredParameters)[name] = value;
		}
		if (resourceFromUrl) *resourceFromUrl = resource;

		Optional<Credentials> creds;
		if (credentialsPart.present()) {
			std::string c = credentialsPart.get();
			Credentials cr;
			cr.apiKey = eat(c, ":");
			cr.secret = eat(c, ":");
			cr.securityToken = c;
			creds = cr;
		}
		if (region.empty() && CLIENT_KNOBS->HTTP_REQUEST_AWS_V4_HEADER)
			throw BadUrl{"Failed to get region from host or parameter in url, region is required for aws v4 signature"};

		return makeReference<S3BlobStoreEndpoint>(host, service, region, proxyHost, proxyPort, creds, knobs,
		                                          extraHeaders);
	} catch (BadUrl& bad) {
		if (errorText) *errorText = bad.message;
		TraceEvent(SevWarnAlways, "S3BlobStoreEndpointBadURL")
		    .suppressRepeatsFor(60)
		    .detail("Description", bad.message)
		    .detail("Format", getURLFormat())
		    .detail("URL", redactedUrl(url));
		throw backup_invalid_url();
	}
}

std::string S3BlobStoreEndpoint::getResourceUrl(const std::string& resource, const std::string& params) const {
	std::string hostPart = host;
	if (!service.empty()) hostPart += ":" + service;
	std::string credsText;
	if (credentials.present() && !knobs.sdk_auth) {
		const Credentials& c = credentials.get();
		credsText = needApiKey ? "" : c.apiKey;
		if (!needSecret) {
			credsText += ":" + c.secret;
			if (!c.securityToken.empty()) credsText += ":" + c.securityToken;
		}
		credsText += "@";
	}
	std::string r = fmt::format("blobstore://{}{}/{}", credsText, hostPart, resource);
	std::string query = params;
	auto append = [&query](const std::string& piece) {
		if (!query.empty()) query += "&";
		query += piece;
	};
	if (const std::string p = knobs.getUrlParameters(); !p.empty()) append(p);
	// A region the host does not imply is kept, or the URL would not open again.
	if (region != guessRegionFromHost(host)) append("region=" + region);
	for (const auto& [name, value] : extraHeaders)
		append("header=" + name + ":" + value);
	if (!query.empty()) r += "?" + query;
	return r;
}

std::string bucketResourcePath(const Reference<S3BlobStoreEndpoint>& b, const std::string& bucket,
                               const std::string& object) {
	std::string r;
	if (!b->host.starts_with(bucket + ".")) r = "/" + bucket;
	if (!object.empty()) r += "/" + object;
	return r;
}
