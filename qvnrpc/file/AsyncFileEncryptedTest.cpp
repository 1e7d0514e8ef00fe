// The encrypted file by example: appended data read back through the file system (written
// read-write, read read-only), golden IV bytes, shared stems sharing ciphertext, short reads at the
// end, mode and offset refusals, the random-eviction cache, and no file without a loaded key.
#include "qvnrpc/file/AsyncFileEncrypted.h"

#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "flow/actor/Actor.h"
#include "flow/actor/DeterministicRandom.h"
#include "flow/actor/ErrorCodeOf.h"
#include "flow/knobs/FlowKnobs.h"
#include "flow/actor/UnitTest.h"
#include "qvnrpc/file/Net2FileSystem.h"
#include "support/ChildProcess.h"
#include "support/ScratchDirectory.h"
#include "support/ScriptedFile.h"

namespace {

constexpr int64_t writeFlags = IAsyncFile::OPEN_READWRITE | IAsyncFile::OPEN_CREATE |
                               IAsyncFile::OPEN_ATOMIC_WRITE_AND_CREATE | IAsyncFile::OPEN_UNCACHED |
                               IAsyncFile::OPEN_NO_AIO | IAsyncFile::OPEN_ENCRYPTED;
constexpr int64_t readFlags =
    IAsyncFile::OPEN_READONLY | IAsyncFile::OPEN_UNCACHED | IAsyncFile::OPEN_NO_AIO | IAsyncFile::OPEN_ENCRYPTED;

IAsyncFileSystem* fileSystem() {
	if (!IAsyncFileSystem::filesystem()) Net2FileSystem::newFileSystem();
	return IAsyncFileSystem::filesystem();
}

std::string randomBytes(int size) {
	std::string bytes(size_t(size), '\0');
	deterministicRandom()->fillBytes(reinterpret_cast<uint8_t*>(bytes.data()), size);
	return bytes;
}

// Appends `plain` through an APPEND_ONLY file over `under`, in one write, and syncs.
Future<Void> appendAndSync(Reference<IAsyncFile> under, std::string plain) {
	Reference<IAsyncFile> file(new AsyncFileEncrypted(under, AsyncFileEncrypted::Mode::APPEND_ONLY));
	Future<Void> written = file->write(plain.data(), int(plain.size()), 0);
	co_await written;
	Future<Void> synced = file->sync();
	co_await synced;
	co_return Void();
}

} // namespace

TEST_CASE("qvnrpc/AsyncFileEncrypted") {
	StreamCipherKey::initGlobalTestKey();
	ScratchDirectory dir;
	const std::string name = dir / "test-encrypted-file";
	const int bufferSize = FLOW_KNOBS->ENCRYPTION_BLOCK_SIZE * deterministicRandom()->uniformInt(0, 1000);
	const std::string writeBuffer = randomBytes(bufferSize);
	std::string readBuffer(size_t(bufferSize), '\0');

	Future<Reference<IAsyncFile>> opening = fileSystem()->open(name, writeFlags, 0600);
	Reference<IAsyncFile> file = co_await opening;
	ASSERT(dynamic_cast<AsyncFileEncrypted*>(file.getPtr()) != nullptr);
	for (int offset = 0; offset < bufferSize;) {
		int chunk = std::min(deterministicRandom()->uniformInt(0, 100), bufferSize - offset);
		Future<Void> written = file->write(writeBuffer.data() + offset, chunk, offset);
		co_await written;
		offset += chunk;
	}
	Future<Void> synced = file->sync();
	co_await synced;
	file = Reference<IAsyncFile>();

	opening = fileSystem()->open(name, readFlags, 0);
	file = co_await opening;
	Future<int64_t> sizing = file->size();
	ASSERT_EQ(co_await sizing, int64_t(bufferSize));
	for (int offset = 0; offset < bufferSize;) {
		int chunkSize = std::min(deterministicRandom()->uniformInt(0, 100), bufferSize - offset);
		Future<int> reading = file->read(readBuffer.data() + offset, chunkSize, offset);
		int bytesReadInChunk = co_await reading;
		ASSERT_EQ(bytesReadInChunk, chunkSize);
		offset += chunkSize;
	}
	ASSERT(writeBuffer == readBuffer);
	co_return Void();
}

TEST_CASE("/qvnrpc/AsyncFileEncrypted/ivGolden") {
	// XXH3-128 of no bytes is 99aa06d3014798d8 6001c324468d497f (high, low).
	const uint8_t expected[16] = {0xd8, 0x98, 0x47, 0x01, 0xd3, 0x06, 0xaa, 0x99,
	                              0x7f, 0x49, 0x8d, 0x46, 0x05, 0x00, 0x00, 0x00};
	CipherIV iv = AsyncFileEncrypted::blockIV(AsyncFileEncrypted::baseIVFor("/some/dir/.hidden.log"), 5);
	ASSERT(std::equal(iv.begin(), iv.end(), expected));
	// Only the base name up to its first '.' counts.
	ASSERT(AsyncFileEncrypted::baseIVFor("/a/range-7.part") == AsyncFileEncrypted::baseIVFor("/b/range-7.final.x"));
	ASSERT(AsyncFileEncrypted::baseIVFor("/a/range-7") != AsyncFileEncrypted::baseIVFor("/a/range-8"));
	co_return Void();
}

TEST_CASE("/qvnrpc/AsyncFileEncrypted/layoutAndReads") {
	StreamCipherKey::initGlobalTestKey();
	const std::string plain = randomBytes(5000);
	auto first = makeReference<ScriptedFile>("/x/log.1.part");
	auto second = makeReference<ScriptedFile>("/y/log.2");
	Future<Void> appended = appendAndSync(first, plain);
	co_await appended;
	appended = appendAndSync(second, plain);
	co_await appended;
	// Stored size is the plain size; the bytes are not the plain ones; a shared stem shares them.
	ASSERT_EQ(first->contents.size(), plain.size());
	ASSERT(first->contents.substr(0, 4096) != plain.substr(0, 4096));
	ASSERT(first->contents == second->contents);
	// The full block went out when it filled, the tail at sync.
	ASSERT_EQ(first->count('w'), 2);

	Reference<IAsyncFile> reader(new AsyncFileEncrypted(first, AsyncFileEncrypted::Mode::READ_ONLY));
	std::string out(4096, '\0');
	struct Case {
		int length;
		int64_t offset;
		int expected;
	};
	for (Case c : {Case{4096, 4096, 904}, Case{0, 0, 0}, Case{100, 5000, 0}, Case{200, 4000, 200}}) {
		Future<int> reading = reader->read(out.data(), c.length, c.offset);
		ASSERT_EQ(co_await reading, c.expected);
		ASSERT(out.compare(0, size_t(c.expected), plain, size_t(c.offset), size_t(c.expected)) == 0);
	}
	co_return Void();
}

TEST_CASE("/qvnrpc/AsyncFileEncrypted/refusals") {
	StreamCipherKey::initGlobalTestKey();
	auto under = makeReference<ScriptedFile>("refused");
	Reference<IAsyncFile> appender(new AsyncFileEncrypted(under, AsyncFileEncrypted::Mode::APPEND_ONLY));
	Reference<IAsyncFile> reader(new AsyncFileEncrypted(under, AsyncFileEncrypted::Mode::READ_ONLY));
	char buffer[16] = {};
	ASSERT_EQ(errorCodeOf([&] { appender->size(); }), error_code_internal_error);
	ASSERT_EQ(errorCodeOf([&] { reader->sync(); }), error_code_internal_error);
	ASSERT_EQ(errorCodeOf([&] { reader->truncate(0); }), error_code_internal_error);
	ASSERT_EQ(errorCodeOf([&] { appender->readZeroCopy(nullptr, nullptr, 0); }), error_code_io_error);
	std::vector<Future<Void>> refusedLater = {reader->write(buffer, 16, 0), appender->write(buffer, 16, 8)};
	Future<int> refusedRead = appender->read(buffer, 16, 0);
	for (Future<Void>& f : refusedLater) {
		ASSERT(f.isError() && f.getError().code() == error_code_internal_error);
	}
	ASSERT(refusedRead.isError() && refusedRead.getError().code() == error_code_internal_error);
	// The refused append changed nothing: the next append at 0 works.
	Future<Void> written = appender->write(buffer, 16, 0);
	co_await written;
	ASSERT(under->log.empty());
	co_return Void();
}

TEST_CASE("/qvnrpc/AsyncFileEncrypted/keyNotLoaded") {
	// In a child: wiping the process key is for good.
	ChildOutcome child = runInChildProcess([] {
		StreamCipherKey::wipeAllKeys();
		int code = errorCodeOf([] {
			AsyncFileEncrypted file(makeReference<ScriptedFile>("secret"), AsyncFileEncrypted::Mode::APPEND_ONLY);
		});
		_exit(code == error_code_encrypt_key_not_found ? 0 : 1);
	});
	ASSERT(child.exited && child.exitCode == 0);
	co_return Void();
}

TEST_CASE("/qvnrpc/RandomEvictionCache") {
	RandomEvictionCache<uint32_t, int> cache(2);
	for (uint32_t block : {0u, 1u, 2u})
		cache.insert(block, int(block) * 10);
	ASSERT_EQ(cache.size(), size_t(2));
	ASSERT(cache.get(2).present() && cache.get(2).get() == 20);
	ASSERT(cache.get(0).present() != cache.get(1).present());
	// A present key keeps its value.
	cache.insert(2, 99);
	ASSERT_EQ(cache.get(2).get(), 20);
	co_return Void();
}
