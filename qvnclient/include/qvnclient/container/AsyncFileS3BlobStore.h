// Blob objects as files: AsyncFileS3BlobStoreRead reads one object by ranged requests (its size
// asked once), AsyncFileS3BlobStoreWrite turns strictly sequential writes into one object, cut
// into parts that upload while later bytes arrive, finished by sync with one PUT or a multipart
// completion. The blob-store container hands them out. Network thread only.
#pragma once

#include <string>
#include <vector>

#include <openssl/evp.h>

#include "flow/actor/FlowLock.h"
#include "flow/actor/Future.h"
#include "flow/net/Net2Packet.h"
#include "flow/util/Reference.h"
#include "qvnclient/s3/S3BlobStore.h"
#include "qvnrpc/file/IAsyncFile.h"

class AsyncFileS3BlobStoreRead final : public IAsyncFile, public ThreadUnsafeReferenceCounted<AsyncFileS3BlobStoreRead> {
public:
	// Sends nothing: a missing object shows at the first read or size.
	AsyncFileS3BlobStoreRead(Reference<S3BlobStoreEndpoint> store, std::string bucket, std::string object)
	  : m_store(std::move(store)), m_bucket(std::move(bucket)), m_object(std::move(object)) {}

	void addReference() override { ThreadUnsafeReferenceCounted<AsyncFileS3BlobStoreRead>::addReference(); }
	void releaseReference() override { ThreadUnsafeReferenceCounted<AsyncFileS3BlobStoreRead>::releaseReference(); }

	Future<int> read(void* data, int length, int64_t offset) override;
	Future<Void> write(const void*, int, int64_t) override { throw file_not_writable(); }
	Future<Void> truncate(int64_t) override { throw file_not_writable(); }
	Future<Void> sync() override { return Void(); }
	Future<Void> flush() override { return Void(); }
	// Asked once; the answer, a failure included, stays with the file.
	Future<int64_t> size() const override;
	std::string getFilename() const override { return m_object; }
	Future<Void> readZeroCopy(void** data, int* length, int64_t offset) override;
	void releaseZeroCopy(void*, int, int64_t) override {}
	int64_t debugDescriptor() const override { return -1; }

private:
	Reference<S3BlobStoreEndpoint> m_store;
	std::string m_bucket;
	std::string m_object;
	mutable Future<int64_t> m_size;
};

class AsyncFileS3BlobStoreWrite final : public IAsyncFile,
                                        public ThreadUnsafeReferenceCounted<AsyncFileS3BlobStoreWrite> {
public:
	struct Part : ThreadUnsafeReferenceCounted<Part> {
		Part(int number, int minSize);
		virtual ~Part();
		void append(const uint8_t* bytes, int n);
		void finishMD5();

		Future<std::string> etag;
		int number;
		UnsentPacketQueue content;
		std::string contentMD5;
		PacketWriter writer;
		int length = 0;
		EVP_MD_CTX* md5Context;
	};

	AsyncFileS3BlobStoreWrite(Reference<S3BlobStoreEndpoint> store, std::string bucket, std::string object);
	~AsyncFileS3BlobStoreWrite() override;

	void addReference() override { ThreadUnsafeReferenceCounted<AsyncFileS3BlobStoreWrite>::addReference(); }
	void releaseReference() override { ThreadUnsafeReferenceCounted<AsyncFileS3BlobStoreWrite>::releaseReference(); }

	Future<int> read(void*, int, int64_t) override { throw file_not_readable(); }
	// Only at the write position; ready once the bytes are buffered and every part they filled
	// holds an upload slot. After an upload failure every write fails with it.
	Future<Void> write(const void* data, int length, int64_t offset) override;
	Future<Void> truncate(int64_t size) override;
	// The first call finishes the object; later calls return the same future.
	Future<Void> sync() override;
	Future<Void> flush() override { return Void(); }
	Future<int64_t> size() const override { return m_writePosition; }
	std::string getFilename() const override { return m_object; }
	Future<Void> readZeroCopy(void** data, int* length, int64_t offset) override;
	void releaseZeroCopy(void*, int, int64_t) override {}
	int64_t debugDescriptor() const override { return -1; }

	// For tests: the parts so far, in number order.
	const std::vector<Reference<Part>>& parts() const { return m_parts; }

private:
	friend struct WriteFileSteps;

	Reference<S3BlobStoreEndpoint> m_endpoint;
	std::string m_bucket;
	std::string m_object;
	int64_t m_writePosition = 0;
	Future<std::string> m_uploadId;
	Future<Void> m_finished;
	std::vector<Reference<Part>> m_parts;
	Promise<Void> m_error;
	FlowLock m_uploadSlots;
};
