// The stream cipher by example: random streams in random chunks round-trip with equal lengths,
// chunking never changes the ciphertext, the size limits, and the process key's life (empty and
// not loaded until a loader or the test key fills it, wiped in place).
#include "flow/tls/StreamCipher.h"

#include <algorithm>
#include <limits>
#include <string>
#include <unistd.h>

#include "flow/actor/Assert.h"
#include "flow/actor/DeterministicRandom.h"
#include "flow/actor/ErrorCodeOf.h"
#include "flow/trace/Trace.h"
#include "flow/actor/UnitTest.h"
#include "support/ChildProcess.h"

namespace {

CipherIV randomIV() {
	CipherIV iv;
	deterministicRandom()->fillBytes(iv.data(), int(iv.size()));
	return iv;
}

std::string text(StringRef s) {
	return std::string(reinterpret_cast<const char*>(s.begin()), size_t(s.size()));
}

} // namespace

TEST_CASE("flow/StreamCipher") {
	StreamCipherKey::initGlobalTestKey();
	StreamCipherKey* key = StreamCipherKey::getGlobalCipherKey();
	CipherIV iv = randomIV();
	Arena arena;
	std::string plaintext(size_t(deterministicRandom()->uniformInt(0, 10001)), '\0');
	deterministicRandom()->fillBytes(reinterpret_cast<uint8_t*>(plaintext.data()), int(plaintext.size()));
	const auto* plain = reinterpret_cast<const uint8_t*>(plaintext.data());
	TraceEvent("StreamCipherTestStart").detail("PlaintextSize", plaintext.size()).detail("AESBlockSize", 16);

	EncryptionStreamCipher encryptor(key, iv);
	std::string ciphertext;
	for (size_t index = 0; index < plaintext.size();) {
		size_t chunk = std::min(size_t(deterministicRandom()->uniformInt(1, 101)), plaintext.size() - index);
		StringRef encrypted = encryptor.encrypt(plain + index, int(chunk), arena);
		TraceEvent("StreamCipherTestEcryptedChunk")
		    .detail("EncryptedSize", encrypted.size())
		    .detail("EncryptedOffset", ciphertext.size())
		    .detail("Index", index);
		ciphertext += text(encrypted);
		index += chunk;
	}
	ASSERT_EQ(encryptor.finish(arena).size(), 0);
	ASSERT_EQ(ciphertext.size(), plaintext.size());
	if (!plaintext.empty()) ASSERT(ciphertext != plaintext);

	// One call over the whole stream gives the same bytes.
	EncryptionStreamCipher whole(key, iv);
	ASSERT(text(whole.encrypt(plain, int(plaintext.size()), arena)) == ciphertext);

	DecryptionStreamCipher decryptor(key, iv);
	std::string decryptedtext;
	for (size_t index = 0; index < ciphertext.size();) {
		size_t chunk = std::min(size_t(deterministicRandom()->uniformInt(1, 101)), ciphertext.size() - index);
		StringRef decrypted =
		    decryptor.decrypt(reinterpret_cast<const uint8_t*>(ciphertext.data()) + index, int(chunk), arena);
		TraceEvent("StreamCipherTestDecryptedChunk")
		    .detail("DecryptedSize", decrypted.size())
		    .detail("DecryptedOffset", decryptedtext.size())
		    .detail("Index", index);
		decryptedtext += text(decrypted);
		index += chunk;
	}
	ASSERT_EQ(decryptor.finish(arena).size(), 0);
	ASSERT(plaintext == decryptedtext);
	co_return Void();
}

TEST_CASE("/flow/StreamCipher/limitsAndEmpty") {
	StreamCipherKey::initGlobalTestKey();
	StreamCipherKey* key = StreamCipherKey::getGlobalCipherKey();
	Arena arena;
	EncryptionStreamCipher encryptor(key, randomIV());
	DecryptionStreamCipher decryptor(key, randomIV());
	ASSERT_EQ(encryptor.encrypt(nullptr, 0, arena).size(), 0);
	ASSERT_EQ(encryptor.finish(arena).size(), 0);
	const uint8_t byte = 0;
	const int maxInt = std::numeric_limits<int>::max();
	ASSERT_EQ(errorCodeOf([&] { encryptor.encrypt(&byte, maxInt - 16, arena); }), error_code_internal_error);
	ASSERT_EQ(errorCodeOf([&] { decryptor.decrypt(&byte, maxInt, arena); }), error_code_internal_error);
	co_return Void();
}

TEST_CASE("/flow/StreamCipher/processKey") {
	// In a child, since wiping and loading change the process key for good.
	ChildOutcome child = runInChildProcess([] {
		auto allZero = [](const StreamCipherKey* k) {
			return std::all_of(k->data(), k->data() + k->size(), [](uint8_t b) { return b == 0; });
		};
		// A key some earlier test loaded is wiped first: wiped reads like a fresh one.
		StreamCipherKey::wipeAllKeys();
		StreamCipherKey* key = StreamCipherKey::getGlobalCipherKey();
		bool emptyAndUnloaded = key->size() == 32 && allZero(key) && !StreamCipherKey::isGlobalKeyLoaded();
		StreamCipherKey::initGlobalTestKey();
		bool filledInPlace =
		    StreamCipherKey::getGlobalCipherKey() == key && !allZero(key) && StreamCipherKey::isGlobalKeyLoaded();
		StreamCipherKey other(16);
		deterministicRandom()->fillBytes(other.data(), other.size());
		StreamCipherKey::wipeAllKeys();
		bool wiped = allZero(key) && allZero(&other) && !StreamCipherKey::isGlobalKeyLoaded();
		_exit(emptyAndUnloaded && filledInPlace && wiped ? 0 : 1);
	});
	ASSERT(child.exited && child.exitCode == 0);
	co_return Void();
}
