// The operations of the endpoint: object listings (paged by marker, descending into folders),
// bucket listing, recursive delete, the small bucket and object requests, and the transfers:
// whole objects, byte ranges and the three steps of a multipart upload. None retries by itself:
// every exchange goes through doRequest.
#include <cstring>
#include <deque>

#include <fmt/format.h>
#include <rapidxml/rapidxml.hpp>

#include "flow/actor/Actor.h"
#include "flow/actor/Choose.h"
#include "flow/actor/Error.h"
#include "flow/actor/GenericActors.h"
#include "flow/actor/Quorum.h"
#include "flow/trace/Trace.h"
#include "qvnclient/knobs/KnobCollections.h"
#include "qvnclient/s3/S3BlobStore.h"

namespace {

using Response = Reference<HTTP::IncomingResponse>;

rapidxml::xml_node<>* firstChild(rapidxml::xml_node<>* n, const char* name) {
	return n->first_node(name, 0, true);
}

// Copies the body bytes into a queue owned by the caller.
void fillQueue(UnsentPacketQueue& q, const std::string& bytes) {
	PacketWriter writer(q.getWriteBuffer(int(bytes.size())), nullptr);
	writer.serializeBytes(bytes.data(), int(bytes.size()));
	q.unsent_last = writer.finish();
}

// One "ListBucketResult" page. Folders are collected in `descend` when the listing goes deeper,
// else in the page's common prefixes. Parsing stays out of the actors: the parser's pools are
// plain objects.
S3BlobStoreEndpoint::ListResult parseListPage(std::string body, int depthLimit, bool* more,
                                              std::vector<std::string>* descend) {
	S3BlobStoreEndpoint::ListResult page;
	rapidxml::xml_document<> doc;
	doc.parse<0>(body.data());
	rapidxml::xml_node<>* root = doc.first_node();
	if (!root || std::strcmp(root->name(), "ListBucketResult") != 0) throw http_bad_response();
	for (rapidxml::xml_node<>* n = root->first_node(); n; n = n->next_sibling()) {
		if (std::strcmp(n->name(), "IsTruncated") == 0) {
			const std::string v = n->value();
			if (v == "true")
				*more = true;
			else if (v == "false")
				*more = false;
			else
				throw http_bad_response();
		} else if (std::strcmp(n->name(), "Contents") == 0) {
			rapidxml::xml_node<>* key = firstChild(n, "Key");
			rapidxml::xml_node<>* size = firstChild(n, "Size");
			if (!key || !size) throw http_bad_response();
			page.objects.push_back({key->value(), int64_t(std::strtoull(size->value(), nullptr, 10))});
		} else if (std::strcmp(n->name(), "CommonPrefixes") == 0) {
			for (rapidxml::xml_node<>* p = firstChild(n, "Prefix"); p; p = p->next_sibling("Prefix", 0, true)) {
				if (depthLimit <= 0)
					page.commonPrefixes.push_back(p->value());
				else
					descend->push_back(p->value());
			}
		}
	}
	return page;
}

// One "ListAllMyBucketsResult" page: its names appended, whether more pages follow.
bool parseBucketsPage(std::string body, std::vector<std::string>* names) {
	rapidxml::xml_document<> doc;
	doc.parse<0>(body.data());
	rapidxml::xml_node<>* root = doc.first_node();
	if (!root || std::strcmp(root->name(), "ListAllMyBucketsResult") != 0) throw http_bad_response();
	bool more = false;
	if (rapidxml::xml_node<>* t = firstChild(root, "IsTruncated"); t && std::string(t->value()) == "true") more = true;
	if (rapidxml::xml_node<>* buckets = firstChild(root, "Buckets"))
		for (rapidxml::xml_node<>* n = firstChild(buckets, "Bucket"); n; n = n->next_sibling("Bucket", 0, true)) {
			rapidxml::xml_node<>* name = firstChild(n, "Name");
			if (!name) throw http_bad_response();
			names->push_back(name->value());
		}
	return more;
}

// The root element's name, or empty when the body is no XML document.
std::string rootName(std::string body) {
	try {
		rapidxml::xml_document<> doc;
		doc.parse<0>(body.data());
		rapidxml::xml_node<>* root = doc.first_node();
		return root ? std::string(root->name()) : std::string();
	} catch (...) {
		return std::string();
	}
}

// The text of the "UploadId" child of an "InitiateMultipartUploadResult" document.
std::string parseUploadId(std::string body) {
	rapidxml::xml_document<> doc;
	doc.parse<0>(body.data());
	rapidxml::xml_node<>* root = doc.first_node();
	if (!root || std::strcmp(root->name(), "InitiateMultipartUploadResult") != 0) throw http_bad_response();
	rapidxml::xml_node<>* upload = firstChild(root, "UploadId");
	if (!upload) throw http_bad_response();
	return upload->value();
}

// --- listings ---

Future<Void> listObjectsStream_impl(Reference<S3BlobStoreEndpoint> b, std::string bucket,
                                    PromiseStream<S3BlobStoreEndpoint::ListResult> results,
                                    Optional<std::string> prefix, Optional<char> delimiter, int depthLimit,
                                    std::function<bool(const std::string&)> descendFilter) {
	std::string resource = bucketResourcePath(b, bucket, "") + "/?max-keys=1000";
	if (prefix.present()) resource += "&prefix=" + prefix.get();
	if (delimiter.present()) resource += "&delimiter=" + std::string(1, delimiter.get());
	resource += "&marker=";
	std::string marker;
	bool more = true;
	std::vector<Future<Void>> subLists;

	while (more) {
		Future<Void> locking = b->listLock.take(TaskPriority::DefaultYield, 1);
		co_await locking;
		FlowLock::Releaser releaser(b->listLock, 1);
		const std::string fullResource = resource + marker;
		marker.clear();
		Future<Response> requesting = b->doRequest("GET", fullResource, {}, nullptr, 0, {200});
		Response r = co_await requesting;
		releaser = FlowLock::Releaser();

		Optional<Error> failure;
		try {
			std::vector<std::string> descend;
			S3BlobStoreEndpoint::ListResult page = parseListPage(r->data.content, depthLimit, &more, &descend);
			for (const std::string& folder : descend) {
				if (!descendFilter || descendFilter(folder))
					subLists.push_back(
					    b->listObjectsStream(bucket, results, folder, delimiter, depthLimit - 1, descendFilter));
				// Past a folder, descended into or not.
				marker = folder;
			}
			results.send(page);
			if (more) {
				if (!page.objects.empty() && marker < page.objects.back().name) marker = page.objects.back().name;
				if (!page.commonPrefixes.empty() && marker < page.commonPrefixes.back())
					marker = page.commonPrefixes.back();
				if (marker.empty()) {
					TraceEvent(SevWarn, "S3BlobStoreEndpointListNoNextMarker")
					    .suppressRepeatsFor(60)
					    .detail("Resource", fullResource);
					throw http_bad_response();
				}
			}
		} catch (...) {
			failure = currentError();
		}
		if (failure.present()) {
			if (failure.get().code() != error_code_operation_cancelled)
				TraceEvent(SevWarn, "S3BlobStoreEndpointListResultParseError")
				    .suppressRepeatsFor(60)
				    .setError(failure.get())
				    .detail("Resource", fullResource);
			throw http_bad_response();
		}
	}
	Future<Void> nested = quorum(subLists, int(subLists.size()));
	co_await nested;
	co_return Void();
}

Future<Void> sendEndOfStream(Future<Void> listing, PromiseStream<S3BlobStoreEndpoint::ListResult> stream) {
	co_await listing;
	stream.sendError(end_of_stream());
	co_return Void();
}

Future<S3BlobStoreEndpoint::ListResult> listObjects_impl(Reference<S3BlobStoreEndpoint> b, std::string bucket,
                                                         Optional<std::string> prefix, Optional<char> delimiter,
                                                         int depthLimit,
                                                         std::function<bool(const std::string&)> descendFilter) {
	S3BlobStoreEndpoint::ListResult result;
	PromiseStream<S3BlobStoreEndpoint::ListResult> pages;
	FutureStream<S3BlobStoreEndpoint::ListResult> reader = pages.getFuture();
	Future<Void> done = sendEndOfStream(
	    b->listObjectsStream(bucket, pages, prefix, delimiter, depthLimit, descendFilter), pages);
	while (true) {
		Optional<Error> failure;
		try {
			auto next = co_await choose(done, reader);
			if (next.index() == 0) {
				done = Never();
				continue;
			}
			const S3BlobStoreEndpoint::ListResult& page = std::get<1>(next);
			result.commonPrefixes.insert(result.commonPrefixes.end(), page.commonPrefixes.begin(),
			                             page.commonPrefixes.end());
			result.objects.insert(result.objects.end(), page.objects.begin(), page.objects.end());
		} catch (...) {
			failure = currentError();
		}
		if (failure.present()) {
			if (failure.get().code() == error_code_end_of_stream) co_return result;
			throw failure.get();
		}
	}
}

Future<std::vector<std::string>> listBuckets_impl(Reference<S3BlobStoreEndpoint> b) {
	std::string marker;
	bool more = true;
	std::vector<std::string> names;
	while (more) {
		Future<Void> locking = b->listLock.take(TaskPriority::DefaultYield, 1);
		co_await locking;
		FlowLock::Releaser releaser(b->listLock, 1);
		const std::string fullResource = "/?marker=" + marker;
		Future<Response> requesting = b->doRequest("GET", fullResource, {}, nullptr, 0, {200});
		Response r = co_await requesting;
		releaser = FlowLock::Releaser();
		Optional<Error> failure;
		try {
			const size_t before = names.size();
			more = parseBucketsPage(r->data.content, &names);
			if (more) {
				// A truncated page that names no bucket would repeat the same request forever.
				if (names.size() == before) throw http_bad_response();
				marker = names.back();
			}
		} catch (...) {
			failure = currentError();
		}
		if (failure.present()) {
			if (failure.get().code() != error_code_operation_cancelled)
				TraceEvent(SevWarn, "S3BlobStoreEndpointListBucketResultParseError")
				    .suppressRepeatsFor(60)
				    .setError(failure.get())
				    .detail("Resource", fullResource);
			throw http_bad_response();
		}
	}
	co_return names;
}

Future<Void> countDeleted(Future<Void> deleting, int* deletedCount, int64_t* deletedBytes, int64_t size) {
	co_await deleting;
	if (deletedCount) ++*deletedCount;
	if (deletedBytes) *deletedBytes += size;
	co_return Void();
}

Future<Void> deleteRecursively_impl(Reference<S3BlobStoreEndpoint> b, std::string bucket, std::string prefix,
                                    int* deletedCount, int64_t* deletedBytes) {
	PromiseStream<S3BlobStoreEndpoint::ListResult> pages;
	FutureStream<S3BlobStoreEndpoint::ListResult> reader = pages.getFuture();
	Future<Void> done = sendEndOfStream(
	    b->listObjectsStream(bucket, pages, prefix, '/', std::numeric_limits<int>::max(), {}), pages);
	std::deque<Future<Void>> pending;
	while (true) {
		Optional<Error> failure;
		try {
			auto next = co_await choose(done, reader);
			if (next.index() == 0) {
				done = Never();
			} else {
				for (const S3BlobStoreEndpoint::ListedObject& o : std::get<1>(next).objects)
					pending.push_back(countDeleted(b->deleteObject(bucket, o.name), deletedCount, deletedBytes, o.size));
			}
		} catch (...) {
			failure = currentError();
		}
		if (failure.present()) {
			if (failure.get().code() == error_code_end_of_stream) break;
			throw failure.get();
		}
		while (int(pending.size()) > CLIENT_KNOBS->BLOBSTORE_CONCURRENT_REQUESTS) {
			Future<Void> oldest = pending.front();
			co_await oldest;
			pending.pop_front();
		}
	}
	while (!pending.empty()) {
		Future<Void> oldest = pending.front();
		co_await oldest;
		pending.pop_front();
	}
	co_return Void();
}

// --- bucket and object requests ---

Future<bool> bucketExists_impl(Reference<S3BlobStoreEndpoint> b, std::string bucket) {
	Future<Void> allowed = b->readRequestLimiter->waitAllowance(1);
	co_await allowed;
	Future<Response> requesting = b->doRequest("HEAD", bucketResourcePath(b, bucket, ""), {}, nullptr, 0, {200, 404});
	Response r = co_await requesting;
	co_return r->code == 200;
}

Future<bool> objectExists_impl(Reference<S3BlobStoreEndpoint> b, std::string bucket, std::string object) {
	Future<Void> allowed = b->readRequestLimiter->waitAllowance(1);
	co_await allowed;
	Future<Response> requesting =
	    b->doRequest("HEAD", bucketResourcePath(b, bucket, object), {}, nullptr, 0, {200, 404});
	Response r = co_await requesting;
	co_return r->code == 200;
}

Future<int64_t> objectSize_impl(Reference<S3BlobStoreEndpoint> b, std::string bucket, std::string object) {
	Future<Void> allowed = b->readRequestLimiter->waitAllowance(1);
	co_await allowed;
	Future<Response> requesting =
	    b->doRequest("HEAD", bucketResourcePath(b, bucket, object), {}, nullptr, 0, {200, 404});
	Response r = co_await requesting;
	if (r->code == 404) throw file_not_found();
	co_return r->data.contentLen;
}

Future<Void> deleteObject_impl(Reference<S3BlobStoreEndpoint> b, std::string bucket, std::string object) {
	Future<Void> allowed = b->deleteRequestLimiter->waitAllowance(1);
	co_await allowed;
	Future<Response> requesting =
	    b->doRequest("DELETE", bucketResourcePath(b, bucket, object), {}, nullptr, 0, {200, 204, 404});
	Response r = co_await requesting;
	if (r->code == 404)
		TraceEvent(SevWarnAlways, "S3BlobStoreEndpointDeleteObjectMissing")
		    .detail("Host", b->host)
		    .detail("Bucket", bucket)
		    .detail("Object", object);
	co_return Void();
}

Future<Void> createBucket_impl(Reference<S3BlobStoreEndpoint> b, std::string bucket) {
	Future<Void> allowed = b->writeRequestLimiter->waitAllowance(1);
	co_await allowed;
	Future<bool> checking = b->bucketExists(bucket);
	const bool exists = co_await checking;
	if (exists) co_return Void();
	UnsentPacketQueue content;
	std::string body;
	// us-east-1 is the store's default location, and naming it is refused.
	if (!b->region.empty() && b->region != "us-east-1") {
		body = "<CreateBucketConfiguration xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">  "
		       "<LocationConstraint>" +
		       b->region + "</LocationConstraint></CreateBucketConfiguration>";
		fillQueue(content, body);
	}
	Future<Response> requesting = b->doRequest("PUT", bucketResourcePath(b, bucket, ""), {},
	                                           body.empty() ? nullptr : &content, int(body.size()), {200, 409});
	co_await requesting;
	co_return Void();
}

// --- transfers ---

void addEncryptionHeader(HTTP::Headers& headers) {
	const std::string type = CLIENT_KNOBS->BLOBSTORE_ENCRYPTION_TYPE;
	if (!type.empty()) headers["x-amz-server-side-encryption"] = type;
}

Future<std::string> readEntireFile_impl(Reference<S3BlobStoreEndpoint> b, std::string bucket, std::string object) {
	Future<Void> allowed = b->readRequestLimiter->waitAllowance(1);
	co_await allowed;
	Future<Response> requesting =
	    b->doRequest("GET", bucketResourcePath(b, bucket, object), {}, nullptr, 0, {200, 404});
	Response r = co_await requesting;
	if (r->code == 404) throw file_not_found();
	co_return r->data.content;
}

Future<Void> writeEntireFileFromBuffer_impl(Reference<S3BlobStoreEndpoint> b, std::string bucket, std::string object,
                                            UnsentPacketQueue* pContent, int contentLen, std::string contentMD5) {
	if (contentLen > b->knobs.multipart_max_part_size) throw file_too_large();
	Future<Void> allowed = b->writeRequestLimiter->waitAllowance(1);
	co_await allowed;
	Future<Void> uploading = b->uploadLock.take(TaskPriority::DefaultYield, 1);
	co_await uploading;
	FlowLock::Releaser releaser(b->uploadLock, 1);
	HTTP::Headers headers;
	headers["Content-MD5"] = contentMD5;
	addEncryptionHeader(headers);
	Future<Response> requesting =
	    b->doRequest("PUT", bucketResourcePath(b, bucket, object), headers, pContent, contentLen, {200});
	Response r = co_await requesting;
	if (!HTTP::verifyMD5(&r->data, false, contentMD5)) throw checksum_failed();
	co_return Void();
}

Future<Void> writeEntireFile_impl(Reference<S3BlobStoreEndpoint> b, std::string bucket, std::string object,
                                  std::string content) {
	if (uint64_t(content.size()) > uint64_t(int64_t(b->knobs.multipart_max_part_size))) throw file_too_large();
	UnsentPacketQueue packets;
	if (!content.empty()) fillQueue(packets, content);
	co_await yield(TaskPriority::DefaultYield);
	const std::string md5 = HTTP::computeMD5Sum(content);
	Future<Void> writing =
	    writeEntireFileFromBuffer_impl(b, bucket, object, &packets, int(content.size()), md5);
	co_await writing;
	co_return Void();
}

Future<int> readObject_impl(Reference<S3BlobStoreEndpoint> b, std::string bucket, std::string object, void* data,
                            int length, int64_t offset) {
	if (length <= 0) co_return 0;
	Future<Void> allowed = b->readRequestLimiter->waitAllowance(1);
	co_await allowed;
	HTTP::Headers headers;
	headers["Range"] = fmt::format("bytes={}-{}", offset, offset + length - 1);
	// A range that starts past the end is refused with 416 by stores; like any file, a read there
	// gives no bytes (the decrypting and read-ahead layers read whole blocks past the end).
	Future<Response> requesting =
	    b->doRequest("GET", bucketResourcePath(b, bucket, object), headers, nullptr, 0, {200, 206, 404, 416});
	Response r = co_await requesting;
	if (r->code == 404) throw file_not_found();
	if (r->code == 416) co_return 0;
	if (r->data.contentLen != int64_t(r->data.content.size())) throw io_error();
	// A store that ignores Range answers 200 with the whole object: the asked bytes start at
	// `offset` there, not at the body's start.
	int64_t from = 0;
	int64_t available = int64_t(r->data.content.size());
	if (r->code == 200) {
		from = std::min(offset, available);
		available -= from;
	}
	const int n = int(std::min(available, int64_t(length)));
	if (n > 0) std::memcpy(data, r->data.content.data() + from, size_t(n));
	co_return n;
}

Future<std::string> beginMultiPartUpload_impl(Reference<S3BlobStoreEndpoint> b, std::string bucket,
                                              std::string object) {
	Future<Void> allowed = b->writeRequestLimiter->waitAllowance(1);
	co_await allowed;
	HTTP::Headers headers;
	addEncryptionHeader(headers);
	Future<Response> requesting =
	    b->doRequest("POST", bucketResourcePath(b, bucket, object) + "?uploads", headers, nullptr, 0, {200});
	Response r = co_await requesting;
	Optional<Error> failure;
	std::string id;
	try {
		id = parseUploadId(r->data.content);
	} catch (...) {
		failure = currentError();
	}
	if (failure.present()) throw http_bad_response();
	co_return id;
}

Future<std::string> uploadPart_impl(Reference<S3BlobStoreEndpoint> b, std::string bucket, std::string object,
                                    std::string uploadID, int partNumber, UnsentPacketQueue* pContent, int contentLen,
                                    std::string contentMD5) {
	Future<Void> allowed = b->writeRequestLimiter->waitAllowance(1);
	co_await allowed;
	Future<Void> uploading = b->uploadLock.take(TaskPriority::DefaultYield, 1);
	co_await uploading;
	FlowLock::Releaser releaser(b->uploadLock, 1);
	HTTP::Headers headers;
	headers["Content-MD5"] = contentMD5;
	const std::string resource =
	    bucketResourcePath(b, bucket, object) + fmt::format("?partNumber={}&uploadId={}", partNumber, uploadID);
	Future<Response> requesting = b->doRequest("PUT", resource, headers, pContent, contentLen, {200});
	Response r = co_await requesting;
	if (!HTTP::verifyMD5(&r->data, false, contentMD5)) throw checksum_failed();
	auto etag = r->data.headers.find("ETag");
	if (etag == r->data.headers.end() || etag->second.empty()) throw http_bad_response();
	co_return etag->second;
}

Future<Void> finishMultiPartUpload_impl(Reference<S3BlobStoreEndpoint> b, std::string bucket, std::string object,
                                        std::string uploadID, std::map<int, std::string> parts) {
	Future<Void> allowed = b->writeRequestLimiter->waitAllowance(1);
	co_await allowed;
	std::string manifest = "<CompleteMultipartUpload>";
	for (const auto& [number, etag] : parts)
		manifest += fmt::format("<Part><PartNumber>{}</PartNumber><ETag>{}</ETag></Part>\n", number, etag);
	manifest += "</CompleteMultipartUpload>";
	UnsentPacketQueue content;
	fillQueue(content, manifest);
	const std::string resource = bucketResourcePath(b, bucket, object) + "?uploadId=" + uploadID;
	Future<Response> requesting = b->doRequest("POST", resource, {}, &content, int(manifest.size()), {200});
	Response r = co_await requesting;
	// A 200 can still carry an error document: the object then does not exist.
	const bool isError = rootName(r->data.content) == "Error";
	if (isError) throw http_request_failed();
	co_return Void();
}

} // namespace

Future<Void> S3BlobStoreEndpoint::listObjectsStream(std::string bucket, PromiseStream<ListResult> results,
                                                    Optional<std::string> prefix, Optional<char> delimiter,
                                                    int depthLimit,
                                                    std::function<bool(const std::string&)> descendFilter) {
	return listObjectsStream_impl(Reference<S3BlobStoreEndpoint>::addRef(this), std::move(bucket), results,
	                              std::move(prefix), delimiter, depthLimit, std::move(descendFilter));
}
Future<S3BlobStoreEndpoint::ListResult> S3BlobStoreEndpoint::listObjects(
    std::string bucket, Optional<std::string> prefix, Optional<char> delimiter, int depthLimit,
    std::function<bool(const std::string&)> descendFilter) {
	return listObjects_impl(Reference<S3BlobStoreEndpoint>::addRef(this), std::move(bucket), std::move(prefix),
	                        delimiter, depthLimit, std::move(descendFilter));
}
Future<std::vector<std::string>> S3BlobStoreEndpoint::listBuckets() {
	return listBuckets_impl(Reference<S3BlobStoreEndpoint>::addRef(this));
}
Future<Void> S3BlobStoreEndpoint::deleteRecursively(std::string bucket, std::string prefix, int* deletedCount,
                                                    int64_t* deletedBytes) {
	return deleteRecursively_impl(Reference<S3BlobStoreEndpoint>::addRef(this), std::move(bucket), std::move(prefix),
	                              deletedCount, deletedBytes);
}
Future<bool> S3BlobStoreEndpoint::bucketExists(std::string bucket) {
	return bucketExists_impl(Reference<S3BlobStoreEndpoint>::addRef(this), std::move(bucket));
}
Future<bool> S3BlobStoreEndpoint::objectExists(std::string bucket, std::string object) {
	return objectExists_impl(Reference<S3BlobStoreEndpoint>::addRef(this), std::move(bucket), std::move(object));
}
Future<int64_t> S3BlobStoreEndpoint::objectSize(std::string bucket, std::string object) {
	return objectSize_impl(Reference<S3BlobStoreEndpoint>::addRef(this), std::move(bucket), std::move(object));
}
Future<Void> S3BlobStoreEndpoint::deleteObject(std::string bucket, std::string object) {
	return deleteObject_impl(Reference<S3BlobStoreEndpoint>::addRef(this), std::move(bucket), std::move(object));
}
Future<Void> S3BlobStoreEndpoint::createBucket(std::string bucket) {
	return createBucket_impl(Reference<S3BlobStoreEndpoint>::addRef(this), std::move(bucket));
}
Future<std::string> S3BlobStoreEndpoint::readEntireFile(std::string bucket, std::string object) {
	return readEntireFile_impl(Reference<S3BlobStoreEndpoint>::addRef(this), std::move(bucket), std::move(object));
}
Future<Void> S3BlobStoreEndpoint::writeEntireFile(std::string bucket, std::string object, std::string content) {
	return writeEntireFile_impl(Reference<S3BlobStoreEndpoint>::addRef(this), std::move(bucket), std::move(object),
	                            std::move(content));
}
Future<Void> S3BlobStoreEndpoint::writeEntireFileFromBuffer(std::string bucket, std::string object,
                                                            UnsentPacketQueue* pContent, int contentLen,
                                                            std::string contentMD5) {
	return writeEntireFileFromBuffer_impl(Reference<S3BlobStoreEndpoint>::addRef(this), std::move(bucket),
	                                      std::move(object), pContent, contentLen, std::move(contentMD5));
}
Future<int> S3BlobStoreEndpoint::readObject(std::string bucket, std::string object, void* data, int length,
                                            int64_t offset) {
	return readObject_impl(Reference<S3BlobStoreEndpoint>::addRef(this), std::move(bucket), std::move(object), data,
	                       length, offset);
}
Future<std::string> S3BlobStoreEndpoint::beginMultiPartUpload(std::string bucket, std::string object) {
	return beginMultiPartUpload_impl(Reference<S3BlobStoreEndpoint>::addRef(this), std::move(bucket),
	                                 std::move(object));
}
Future<std::string> S3BlobStoreEndpoint::uploadPart(std::string bucket, std::string object, std::string uploadID,
                                                    int partNumber, UnsentPacketQueue* pContent, int contentLen,
                                                    std::string contentMD5) {
	return uploadPart_impl(Reference<S3BlobStoreEndpoint>::addRef(this), std::move(bucket), std::move(object),
	                       std::move(uploadID), partNumber, pContent, contentLen, std::move(contentMD5));
}
Future<Void> S3BlobStoreEndpoint::finishMultiPartUpload(std::string bucket, std::string object, std::string uploadID,
                                                        std::map<int, std::string> parts) {
	return finishMultiPartUpload_impl(Reference<S3BlobStoreEndpoint>::addRef(this), std::move(bucket),
	                                  std::move(object), std::move(uploadID), std::move(parts));
}
