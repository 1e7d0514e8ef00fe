// S3BlobStoreEndpoint: the client of one S3-compatible object store as named by a "blobstore://"
// URL. It parses the URL and its parameters, keeps the credentials, limiters, locks and the pool
// of reusable connections, signs and sends every request through one retrying road (doRequest)
// and offers the bucket, object, listing, recursive-delete and multipart operations that the
// blob-store container and its files use. Network thread only.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "flow/actor/FlowLock.h"
#include "flow/actor/Future.h"
#include "flow/actor/Stream.h"
#include "flow/net/IConnection.h"
#include "flow/util/Optional.h"
#include "flow/util/Reference.h"
#include "qvnrpc/file/IRateControl.h"
#include "qvnrpc/http/HTTP.h"

// The endpoint's parameters: every field has a long and a short URL name; defaults come from the
// client knobs at construction.
#define BLOBSTORE_PARAMETERS(X)                                                                                        \
	X(secure_connection, sc)                                                                                           \
	X(connect_tries, ct)                                                                                               \
	X(connect_timeout, cto)                                                                                            \
	X(max_connection_life, mcl)                                                                                        \
	X(request_tries, rt)                                                                                               \
	X(request_timeout_min, rtom)                                                                                       \
	X(requests_per_second, rps)                                                                                        \
	X(list_requests_per_second, lrps)                                                                                  \
	X(write_requests_per_second, wrps)                                                                                 \
	X(read_requests_per_second, rrps)                                                                                  \
	X(delete_requests_per_second, drps)                                                                                \
	X(multipart_max_part_size, maxps)                                                                                  \
	X(multipart_min_part_size, minps)                                                                                  \
	X(concurrent_requests, cr)                                                                                         \
	X(concurrent_uploads, cu)                                                                                          \
	X(concurrent_lists, cl)                                                                                            \
	X(concurrent_reads_per_file, crpf)                                                                                 \
	X(concurrent_writes_per_file, cwpf)                                                                                \
	X(enable_read_cache, erc)                                                                                          \
	X(read_block_size, rbs)                                                                                            \
	X(read_ahead_blocks, rab)                                                                                          \
	X(read_cache_blocks_per_file, rcb)                                                                                 \
	X(max_send_bytes_per_second, sbps)                                                                                 \
	X(max_recv_bytes_per_second, rbps)                                                                                 \
	X(sdk_auth, sa)                                                                                                    \
	X(global_connection_pool, gcp)                                                                                     \
	X(max_delay_retryable_error, dre)                                                                                  \
	X(max_delay_connection_failed, dcf)

struct BlobStoreKnobs {
#define BLOBSTORE_FIELD(name, shortName) int name;
	BLOBSTORE_PARAMETERS(BLOBSTORE_FIELD)
#undef BLOBSTORE_FIELD

	BlobStoreKnobs();
	// Stores the value under a long or short name (case-sensitive); false for any other name.
	bool set(const std::string& name, int value);
	// "name=value" pairs of the fields that differ from the defaults, short names, joined by '&'.
	std::string getUrlParameters() const;
	// The lowest value a field accepts: flags take anything, a few counts may be 0, the rest must
	// be at least 1 (they divide, size or bound something).
	static int minimumValue(const std::string& name);
};

// The region a host name implies ("s3.", "cos.", "oss-", "obs." prefixes), or empty.
std::string guessRegionFromHost(const std::string& host);

class S3BlobStoreEndpoint : public ThreadUnsafeReferenceCounted<S3BlobStoreEndpoint> {
public:
	struct Credentials {
		std::string apiKey;
		std::string secret;
		std::string securityToken;
	};

	struct Stats {
		int64_t requests_successful = 0;
		int64_t requests_failed = 0;
		int64_t bytes_sent = 0;

		Stats operator-(const Stats& rhs) const;
		// {"bytes_sent":..,"requests_failed":..,"requests_successful":..}
		std::string getJSON() const;
	};
	static Stats s_stats;
	// The first back-off delay of a request, in seconds; tests that inject many faults lower it.
	static double initialRetryDelay;

	struct Metrics;
	// Always present once an endpoint exists; only its periodic event depends on
	// BLOBSTORE_ENABLE_LOGGING.
	static Metrics& metrics();

	struct ReusableConnection {
		Reference<IConnection> conn;
		double expiresAt = 0;
	};
	struct ConnectionPool : ThreadUnsafeReferenceCounted<ConnectionPool> {
		std::deque<ReusableConnection> connections;
	};
	using PoolKey = std::tuple<std::string, std::string, std::string, bool>;
	static std::map<PoolKey, Reference<ConnectionPool>>& globalConnectionPools();

	struct ListedObject {
		std::string name;
		int64_t size = 0;
	};
	struct ListResult {
		std::vector<std::string> commonPrefixes;
		std::vector<ListedObject> objects;
	};

	S3BlobStoreEndpoint(const std::string& host, const std::string& service, const std::string& region,
	                    Optional<std::string> proxyHost, Optional<std::string> proxyPort,
	                    Optional<Credentials> credentials, const BlobStoreKnobs& knobs = BlobStoreKnobs(),
	                    HTTP::Headers extraHeaders = HTTP::Headers());

	static std::string getURLFormat(bool withResource = false);
	// Parses a "blobstore://" URL; backup_invalid_url on any malformed input. Parameters that are
	// not endpoint parameters go to ignoredParameters when given, else they fail.
	static Reference<S3BlobStoreEndpoint> fromUrl(const std::string& url, const Optional<std::string>& proxy,
	                                              std::string* resourceFromUrl = nullptr,
	                                              std::string* errorText = nullptr,
	                                              std::map<std::string, std::string>* ignoredParameters = nullptr);
	// The URL under which `resource` of this endpoint opens again (secrets included: callers that
	// print it pass it through redactedUrl).
	std::string getResourceUrl(const std::string& resource, const std::string& params) const;

	// Credentials: fills in a missing key or secret from the credential files.
	Future<Void> updateSecret();
	std::string credentialsKey() const;

	// Signing. Empty dates mean now.
	void signRequestV4(const std::string& verb, const std::string& resource, HTTP::Headers& headers,
	                   const std::string& amzDate = std::string(), const std::string& dateStamp = std::string());
	void signRequestV2(const std::string& verb, const std::string& resource, HTTP::Headers& headers);

	// Connections.
	Future<ReusableConnection> connect(bool* reusingConn);
	void recycleConnection(ReusableConnection& rconn);

	// The one road of every request: admission, signing, retries, error classification.
	Future<Reference<HTTP::IncomingResponse>> doRequest(std::string verb, std::string resource, HTTP::Headers headers,
	                                                    UnsentPacketQueue* pContent, int contentLen,
	                                                    std::set<unsigned int> successCodes);

	// Listings.
	Future<Void> listObjectsStream(std::string bucket, PromiseStream<ListResult> results,
	                               Optional<std::string> prefix, Optional<char> delimiter, int depthLimit,
	                               std::function<bool(const std::string&)> descendFilter);
	Future<ListResult> listObjects(std::string bucket, Optional<std::string> prefix = {},
	                               Optional<char> delimiter = {}, int depthLimit = 0,
	                               std::function<bool(const std::string&)> descendFilter = {});
	Future<std::vector<std::string>> listBuckets();
	Future<Void> deleteRecursively(std::string bucket, std::string prefix, int* deletedCount = nullptr,
	                               int64_t* deletedBytes = nullptr);

	// Bucket and object requests.
	Future<bool> bucketExists(std::string bucket);
	Future<bool> objectExists(std::string bucket, std::string object);
	Future<int64_t> objectSize(std::string bucket, std::string object);
	Future<Void> deleteObject(std::string bucket, std::string object);
	Future<Void> createBucket(std::string bucket);

	// Transfers.
	Future<std::string> readEntireFile(std::string bucket, std::string object);
	Future<Void> writeEntireFile(std::string bucket, std::string object, std::string content);
	Future<Void> writeEntireFileFromBuffer(std::string bucket, std::string object, UnsentPacketQueue* pContent,
	                                       int contentLen, std::string contentMD5);
	Future<int> readObject(std::string bucket, std::string object, void* data, int length, int64_t offset);
	Future<std::string> beginMultiPartUpload(std::string bucket, std::string object);
	Future<std::string> uploadPart(std::string bucket, std::string object, std::string uploadID, int partNumber,
	                               UnsentPacketQueue* pContent, int contentLen, std::string contentMD5);
	Future<Void> finishMultiPartUpload(std::string bucket, std::string object, std::string uploadID,
	                                   std::map<int, std::string> parts);

	Reference<ConnectionPool> connectionPool;
	std::string host;
	std::string service;
	std::string region;
	Optional<std::string> proxyHost;
	Optional<std::string> proxyPort;
	bool useProxy = false;
	Optional<Credentials> credentials;
	bool needApiKey = false;
	bool needSecret = false;
	BlobStoreKnobs knobs;
	HTTP::Headers extraHeaders;

	Reference<IRateControl> requestLimiter;
	Reference<IRateControl> listRequestLimiter;
	Reference<IRateControl> writeRequestLimiter;
	Reference<IRateControl> readRequestLimiter;
	Reference<IRateControl> deleteRequestLimiter;
	Reference<IRateControl> sendLimiter;
	Reference<IRateControl> recvLimiter;
	FlowLock requestLock;
	FlowLock uploadLock;
	FlowLock listLock;

private:
	void maybeStartStatsLogger();
};

// "/<bucket>" unless the host already names the bucket, then "/<object>" when given.
std::string bucketResourcePath(const Reference<S3BlobStoreEndpoint>& b, const std::string& bucket,
                               const std::string& object);

// A Retry-After value in seconds; any text after the number makes it 300.
double retryAfterSeconds(const std::string& text);

// The canonical path of a resource; its query parameters, encoded, are appended to
// queryParameters in the order they stand.
std::string canonicalUri(const std::string& resource, std::vector<std::string>& queryParameters, bool v4Encoding);
