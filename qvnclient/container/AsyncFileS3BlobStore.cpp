// The blob-store files: ranged reads through the endpoint, and the part-by-part writer whose
// uploads run while later bytes arrive, joined into one error group so that the first failed
// upload fails every later write and the finish.
#include "qvnclient/container/AsyncFileS3BlobStore.h"

#include <cstring>

#include "flow/actor/Actor.h"
#include "flow/actor/Error.h"
#include "flow/actor/ErrorGroup.h"
#include "flow/actor/GenericActors.h"
#include "flow/trace/Trace.h"
#include "flow/util/Base64.h"

Future<int> AsyncFileS3BlobStoreRead::read(void* data, int length, int64_t offset) {
	return m_store->readObject(m_bucket, m_object, data, length, offset);
}

Future<int64_t> AsyncFileS3BlobStoreRead::size() const {
	if (!m_size.isValid()) m_size = m_store->objectSize(m_bucket, m_object);
	return m_size;
}

Future<Void> AsyncFileS3BlobStoreRead::readZeroCopy(void**, int*, int64_t) {
	TraceEvent(SevError, "ReadZeroCopyNotSupported").detail("FileType", "S3BlobStoreRead");
	return platform_error();
}

AsyncFileS3BlobStoreWrite::Part::Part(int number, int minSize)
  : etag(std::string()), number(number), writer(content.getWriteBuffer(minSize), nullptr),
    md5Context(EVP_MD_CTX_new()) {
	EVP_DigestInit_ex(md5Context, EVP_md5(), nullptr);
}

AsyncFileS3BlobStoreWrite::Part::~Part() {
	// Dropping the upload's future abandons it before the bytes it sends go away.
	etag = Future<std::string>();
	EVP_MD_CTX_free(md5Context);
}

void AsyncFileS3BlobStoreWrite::Part::append(const uint8_t* bytes, int n) {
	if (n <= 0) return;
	writer.serializeBytes(bytes, n);
	content.unsent_last = writer.finish();
	EVP_DigestUpdate(md5Context, bytes, size_t(n));
	length += n;
}

void AsyncFileS3BlobStoreWrite::Part::finishMD5() {
	if (!contentMD5.empty()) return;
	unsigned char digest[EVP_MAX_MD_SIZE];
	unsigned int n = 0;
	EVP_DigestFinal_ex(md5Context, digest, &n);
	contentMD5 = encodeBase64String(std::string(reinterpret_cast<const char*>(digest), n));
	contentMD5.pop_back();
}

AsyncFileS3BlobStoreWrite::AsyncFileS3BlobStoreWrite(Reference<S3BlobStoreEndpoint> store, std::string bucket,
                                                     std::string object)
  : m_endpoint(std::move(store)), m_bucket(std::move(bucket)), m_object(std::move(object)),
    m_uploadSlots(std::max(1, m_endpoint->knobs.concurrent_writes_per_file)) {
	m_parts.push_back(makeReference<Part>(1, m_endpoint->knobs.multipart_min_part_size));
}

AsyncFileS3BlobStoreWrite::~AsyncFileS3BlobStoreWrite() {
	m_uploadId = Future<std::string>();
	m_finished = Future<Void>();
	m_parts.clear();
}

struct WriteFileSteps {
	using File = AsyncFileS3BlobStoreWrite;

	static Future<std::string> getUploadId(File* f) {
		if (!f->m_uploadId.isValid()) f->m_uploadId = f->m_endpoint->beginMultiPartUpload(f->m_bucket, f->m_object);
		return f->m_uploadId;
	}

	static Future<std::string> doPartUpload(File* f, File::Part* p) {
		p->finishMD5();
		Future<std::string> idF = getUploadId(f);
		const std::string upload = co_await idF;
		Future<std::string> uploading = f->m_endpoint->uploadPart(f->m_bucket, f->m_object, upload, p->number,
		                                                          &p->content, p->length, p->contentMD5);
		std::string etag = co_await uploading;
		co_return etag;
	}

	static Future<Void> endCurrentPart(File* f, bool startNew) {
		Reference<File::Part> p = f->m_parts.back();
		if (p->length == 0) co_return Void();
		Future<Void> slot = f->m_uploadSlots.take(TaskPriority::DefaultYield, 1);
		co_await slot;
		auto releaser = std::make_shared<FlowLock::Releaser>(f->m_uploadSlots, 1);
		p->etag = holdWhile(releaser, joinErrorGroup(doPartUpload(f, p.getPtr()), f->m_error));
		if (startNew)
			f->m_parts.push_back(
			    makeReference<File::Part>(int(f->m_parts.size()) + 1, f->m_endpoint->knobs.multipart_min_part_size));
		co_return Void();
	}

	// `bytes` owns what the caller handed over, so the caller's buffer is free at once.
	static Future<Void> write_impl(Reference<File> f, std::string bytes) {
		const uint8_t* data = reinterpret_cast<const uint8_t*>(bytes.data());
		int length = int(bytes.size());
		const int partSize = f->m_endpoint->knobs.multipart_min_part_size;
		while (true) {
			Reference<File::Part> p = f->m_parts.back();
			if (p->length + length < partSize) {
				p->append(data, length);
				co_return Void();
			}
			const int n = partSize - p->length;
			p->append(data, n);
			data += n;
			length -= n;
			Future<Void> ended = endCurrentPart(f.getPtr(), true);
			co_await ended;
		}
	}

	// Holds the file: whoever waits for the finish may outlive every other reference.
	static Future<Void> doFinishUpload(Reference<File> f) {
		if (f->m_parts.size() == 1) {
			Reference<File::Part> p = f->m_parts.back();
			p->finishMD5();
			Future<Void> put = f->m_endpoint->writeEntireFileFromBuffer(f->m_bucket, f->m_object, &p->content,
			                                                            p->length, p->contentMD5);
			co_await put;
			co_return Void();
		}
		Future<Void> ended = endCurrentPart(f.getPtr(), false);
		co_await ended;
		std::map<int, std::string> etags;
		for (size_t i = 0; i < f->m_parts.size(); ++i) {
			Reference<File::Part> p = f->m_parts[i];
			Future<std::string> etagF = p->etag;
			const std::string etag = co_await etagF;
			if (p->length > 0) etags[p->number] = etag;
		}
		Future<std::string> idF = f->m_uploadId;
		const std::string upload = co_await idF;
		Future<Void> completing = f->m_endpoint->finishMultiPartUpload(f->m_bucket, f->m_object, upload, etags);
		co_await completing;
		co_return Void();
	}
};

Future<Void> AsyncFileS3BlobStoreWrite::write(const void* data, int length, int64_t offset) {
	if (offset != m_writePosition) throw non_sequential_op();
	if (m_error.getFuture().isError()) return m_error.getFuture().getError();
	m_writePosition += length;
	const uint8_t* bytes = static_cast<const uint8_t*>(data);
	Reference<Part> last = m_parts.back();
	// Bytes that fit the current part need no wait.
	if (length <= 0) return Void();
	if (last->length + length < m_endpoint->knobs.multipart_min_part_size) {
		last->append(bytes, length);
		return Void();
	}
	Future<Void> writing = WriteFileSteps::write_impl(Reference<AsyncFileS3BlobStoreWrite>::addRef(this),
	                                                  std::string(static_cast<const char*>(data), size_t(length)));
	return chooseActor(success(m_error.getFuture()), writing);
}

Future<Void> AsyncFileS3BlobStoreWrite::truncate(int64_t size) {
	if (size != m_writePosition) return non_sequential_op();
	return Void();
}

Future<Void> AsyncFileS3BlobStoreWrite::sync() {
	if (!m_finished.isValid()) {
		m_finished = WriteFileSteps::doFinishUpload(Reference<AsyncFileS3BlobStoreWrite>::addRef(this));
		m_writePosition = -1;
	}
	return m_finished;
}

Future<Void> AsyncFileS3BlobStoreWrite::readZeroCopy(void**, int*, int64_t) {
	TraceEvent(SevError, "ReadZeroCopyNotSupported").detail("FileType", "S3BlobStoreWrite");
	return platform_error();
}
