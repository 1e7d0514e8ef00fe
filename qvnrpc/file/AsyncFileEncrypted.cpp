// The encrypted file: IV derivation from the name, appending through one block buffer and one
// cipher stream per block, and reads through a small cache of decrypted blocks.
#include "qvnrpc/file/AsyncFileEncrypted.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include <xxhash.h>

#include "flow/actor/Actor.h"
#include "flow/actor/Assert.h"
#include "flow/knobs/FlowKnobs.h"
#include "flow/actor/GenericActors.h"
#include "flow/platform/Path.h"
#include "flow/trace/Trace.h"

namespace {

int blockSize() {
	return FLOW_KNOBS->ENCRYPTION_BLOCK_SIZE;
}

void putLittleEndian(uint8_t* out, uint64_t value, int bytes) {
	for (int i = 0; i < bytes; ++i)
		out[i] = uint8_t(value >> (8 * i));
}

const StreamCipherKey* loadedKey(const std::string& filename) {
	// An unloaded process key is 32 zero bytes: encrypting under it would only look like secrecy.
	if (!StreamCipherKey::isGlobalKeyLoaded()) {
		TraceEvent(SevWarnAlways, "AsyncFileEncryptedKeyNotLoaded").detail("Filename", filename);
		throw encrypt_key_not_found();
	}
	return StreamCipherKey::getGlobalCipherKey();
}

} // namespace

struct AsyncFileEncryptedImpl {
	using Self = Reference<AsyncFileEncrypted>;

	// `data` is the caller's buffer, or a copy the future holds when the write has to wait.
	static Future<Void> write(Self self, const uint8_t* data, int length, int64_t offset) {
		ASSERT(self->mode == AsyncFileEncrypted::Mode::APPEND_ONLY);
		const int b = blockSize();
		ASSERT_EQ(offset, int64_t(self->currentBlock) * b + self->offsetInBlock);
		for (int remaining = length; remaining > 0;) {
			int n = std::min(b - self->offsetInBlock, remaining);
			Arena arena;
			StringRef encrypted = self->blockEncryptor->encrypt(data, n, arena);
			std::memcpy(self->blockBuffer.data() + self->offsetInBlock, encrypted.begin(), size_t(n));
			self->offsetInBlock += n;
			remaining -= n;
			data += n;
			if (self->offsetInBlock == b) {
				Future<Void> written = self->writeCurrentBlock();
				co_await written;
				self->offsetInBlock = 0;
				ASSERT_LT(self->currentBlock, std::numeric_limits<uint32_t>::max());
				++self->currentBlock;
				self->blockEncryptor = std::make_unique<EncryptionStreamCipher>(
				    loadedKey(self->getFilename()), AsyncFileEncrypted::blockIV(self->baseIV, self->currentBlock));
			}
		}
		co_return Void();
	}

	static Future<Void> sync(Self self) {
		ASSERT(self->mode == AsyncFileEncrypted::Mode::APPEND_ONLY);
		Future<Void> written = self->writeCurrentBlock();
		co_await written;
		Future<Void> synced = self->wrappedFile->sync();
		co_await synced;
		co_return Void();
	}

	static Future<Void> zeroRange(Self self, int64_t offset, int64_t length) {
		ASSERT(self->mode == AsyncFileEncrypted::Mode::APPEND_ONLY);
		ASSERT(length < std::numeric_limits<int>::max());
		Arena arena;
		auto* zeros = static_cast<uint8_t*>(arena.allocate(int(length)));
		std::memset(zeros, 0, size_t(length));
		Future<Void> written = uncancellable(holdWhile(arena, self->write(zeros, int(length), offset)));
		co_await written;
		co_return Void();
	}

	static Future<Standalone<StringRef>> readBlock(Self self, uint32_t block) {
		const int b = blockSize();
		Arena arena;
		auto* buffer = static_cast<uint8_t*>(arena.allocatePageAlignedBuffer(uint32_t(b)));
		Future<int> reading = uncancellable(holdWhile(arena, self->wrappedFile->read(buffer, b, int64_t(block) * b)));
		int count = co_await reading;
		DecryptionStreamCipher decryptor(loadedKey(self->getFilename()),
		                                 AsyncFileEncrypted::blockIV(self->baseIV, block));
		StringRef plain = decryptor.decrypt(buffer, count, arena);
		co_return Standalone<StringRef>(plain, arena);
	}

	static Future<int> read(Self self, uint8_t* data, int length, int64_t offset) {
		ASSERT(self->mode == AsyncFileEncrypted::Mode::READ_ONLY);
		if (length == 0) co_return 0;
		const int64_t b = blockSize();
		const auto firstBlock = uint32_t(offset / b);
		const auto lastBlock = uint32_t((offset + length - 1) / b);
		int bytesRead = 0;
		for (uint32_t block = firstBlock; block <= lastBlock; ++block) {
			Optional<Standalone<StringRef>> cached = self->decryptedBlocks.get(block);
			Standalone<StringRef> plain;
			if (cached.present()) {
				plain = cached.get();
			} else {
				Future<Standalone<StringRef>> decrypted = readBlock(self, block);
				plain = co_await decrypted;
				self->decryptedBlocks.insert(block, plain);
			}
			const uint8_t* start = plain.begin() + (block == firstBlock ? offset % b : 0);
			const uint8_t* end = plain.end();
			if (block == lastBlock && (offset + length) % b != 0)
				end = std::min(plain.begin() + (offset + length) % b, plain.end());
			if (start >= end) break;
			std::memcpy(data + bytesRead, start, size_t(end - start));
			bytesRead += int(end - start);
		}
		co_return bytesRead;
	}
};

AsyncFileEncrypted::AsyncFileEncrypted(Reference<IAsyncFile> wrappedFile, Mode mode)
    : wrappedFile(std::move(wrappedFile)),
      baseIV(baseIVFor(this->wrappedFile->getFilename())),
      mode(mode),
      decryptedBlocks(size_t(FLOW_KNOBS->MAX_DECRYPTED_BLOCKS)) {
	const StreamCipherKey* key = loadedKey(getFilename());
	if (mode == Mode::APPEND_ONLY) {
		blockEncryptor = std::make_unique<EncryptionStreamCipher>(key, blockIV(baseIV, 0));
		blockBuffer.assign(size_t(blockSize()), 0);
	}
}

CipherIV AsyncFileEncrypted::baseIVFor(const std::string& filename) {
	std::string name = basename(filename);
	std::string stem = name.substr(0, name.find('.'));
	XXH128_hash_t h = XXH3_128bits(stem.data(), stem.size());
	CipherIV iv{};
	putLittleEndian(iv.data(), h.high64, 8);
	putLittleEndian(iv.data() + 8, h.low64 & 0xFFFFFFFFu, 4);
	return iv;
}

CipherIV AsyncFileEncrypted::blockIV(CipherIV baseIV, uint32_t block) {
	putLittleEndian(baseIV.data() + 12, block, 4);
	return baseIV;
}

Future<Void> AsyncFileEncrypted::writeCurrentBlock() {
	const int64_t offset = int64_t(currentBlock) * blockSize();
	return uncancellable(holdWhile(Reference<AsyncFileEncrypted>::addRef(this),
	                               wrappedFile->write(blockBuffer.data(), offsetInBlock, offset)));
}

Future<int> AsyncFileEncrypted::read(void* data, int length, int64_t offset) {
	return AsyncFileEncryptedImpl::read(Reference<AsyncFileEncrypted>::addRef(this), static_cast<uint8_t*>(data),
	                                    length, offset);
}

Future<Void> AsyncFileEncrypted::write(const void* data, int length, int64_t offset) {
	const auto* bytes = static_cast<const uint8_t*>(data);
	// The caller may reuse its buffer once the call returns; only the part that fits the current
	// block is taken before the first wait, so a longer write keeps a copy.
	if (mode == Mode::APPEND_ONLY && length >= blockSize() - offsetInBlock) {
		Standalone<StringRef> copy(StringRef(bytes, length));
		return holdWhile(copy, AsyncFileEncryptedImpl::write(Reference<AsyncFileEncrypted>::addRef(this), copy.begin(),
		                                                     length, offset));
	}
	return AsyncFileEncryptedImpl::write(Reference<AsyncFileEncrypted>::addRef(this), bytes, length, offset);
}

Future<Void> AsyncFileEncrypted::zeroRange(int64_t offset, int64_t length) {
	return AsyncFileEncryptedImpl::zeroRange(Reference<AsyncFileEncrypted>::addRef(this), offset, length);
}

Future<Void> AsyncFileEncrypted::truncate(int64_t size) {
	ASSERT(mode == Mode::APPEND_ONLY);
	return wrappedFile->truncate(size);
}

Future<Void> AsyncFileEncrypted::sync() {
	ASSERT(mode == Mode::APPEND_ONLY);
	return AsyncFileEncryptedImpl::sync(Reference<AsyncFileEncrypted>::addRef(this));
}

Future<Void> AsyncFileEncrypted::flush() {
	ASSERT(mode == Mode::APPEND_ONLY);
	return Void();
}

Future<int64_t> AsyncFileEncrypted::size() const {
	ASSERT(mode == Mode::READ_ONLY);
	return wrappedFile->size();
}

Future<Void> AsyncFileEncrypted::readZeroCopy(void**, int*, int64_t) {
	throw io_error();
}

void AsyncFileEncrypted::releaseZeroCopy(void*, int, int64_t) {
	throw io_error();
}
