// The process key, the registries of live keys and cipher contexts that the crash handler wipes,
// and the AES-256-GCM keystream encryptor and decryptor.
#include "flow/tls/StreamCipher.h"

#include <cstring>
#include <limits>
#include <unordered_map>

#include "flow/actor/Assert.h"
#include "flow/metrics/CodeProbe.h"
#include "flow/platform/CrashHandler.h"
#include "flow/actor/DeterministicRandom.h"

namespace {

constexpr int globalKeySize = 32;
constexpr int ivLength = 16;

struct Registries {
	std::unordered_map<UID, StreamCipherKey*> keys;
	std::unordered_map<UID, EVP_CIPHER_CTX*> contexts;
	std::unique_ptr<StreamCipherKey> globalKey;
	bool globalKeyLoaded = false;

	Registries() {
		// Key bytes must not outlive a crash in memory that a core dump would keep.
		registerCrashCallback([] {
			StreamCipherKey::wipeAllKeys();
			StreamCipher::freeAllCipherContexts();
		});
	}
};

Registries& registries() {
	static Registries r;
	return r;
}

// The size check both directions make before handing a length to the library.
void checkSize(int64_t size) {
	ASSERT(uint32_t(size) < uint32_t(std::numeric_limits<int>::max()));
}

void initCipher(EVP_CIPHER_CTX* ctx, const StreamCipherKey* key, const CipherIV& iv, bool encrypt) {
	auto init = encrypt ? EVP_EncryptInit_ex : EVP_DecryptInit_ex;
	init(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr);
	EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_IVLEN, ivLength, nullptr);
	init(ctx, nullptr, nullptr, key->data(), iv.data());
}

} // namespace

StreamCipherKey::StreamCipherKey(int size)
    : id(deterministicRandom()->randomUID()), bytes(new uint8_t[size_t(size)]()), keySize(size) {
	registries().keys[id] = this;
}

StreamCipherKey::~StreamCipherKey() {
	std::memset(bytes.get(), 0, size_t(keySize));
	registries().keys.erase(id);
}

StreamCipherKey* StreamCipherKey::getGlobalCipherKey() {
	createGlobalCipherKey();
	ASSERT(StreamCipherKey::isGlobalKeyPresent());
	return registries().globalKey.get();
}

bool StreamCipherKey::isGlobalKeyPresent() {
	return registries().globalKey != nullptr;
}

void StreamCipherKey::createGlobalCipherKey() {
	Registries& r = registries();
	if (!r.globalKey) r.globalKey = std::make_unique<StreamCipherKey>(globalKeySize);
}

bool StreamCipherKey::isGlobalKeyLoaded() {
	return isGlobalKeyPresent() && registries().globalKeyLoaded;
}

void StreamCipherKey::markGlobalKeyLoaded() {
	ASSERT(isGlobalKeyPresent());
	registries().globalKeyLoaded = true;
}

void StreamCipherKey::initGlobalTestKey() {
	StreamCipherKey* key = getGlobalCipherKey();
	deterministicRandom()->fillBytes(key->data(), key->size());
	markGlobalKeyLoaded();
}

void StreamCipherKey::wipeAllKeys() {
	Registries& r = registries();
	for (auto& [id, key] : r.keys)
		std::memset(key->data(), 0, size_t(key->size()));
	// Zero bytes are no key: nothing may be encrypted under them until a loader fills them again.
	r.globalKeyLoaded = false;
}

StreamCipher::StreamCipher() : id(deterministicRandom()->randomUID()), ctx(EVP_CIPHER_CTX_new()) {
	registries().contexts[id] = ctx;
}

StreamCipher::~StreamCipher() {
	Registries& r = registries();
	// After freeAllCipherContexts the entry is gone and the context already freed.
	if (r.contexts.erase(id)) EVP_CIPHER_CTX_free(ctx);
}

void StreamCipher::freeAllCipherContexts() {
	Registries& r = registries();
	for (auto& [id, ctx] : r.contexts)
		EVP_CIPHER_CTX_free(ctx);
	r.contexts.clear();
}

EncryptionStreamCipher::EncryptionStreamCipher(const StreamCipherKey* key, const CipherIV& iv) {
	initCipher(cipher.getCtx(), key, iv, true);
}

StringRef EncryptionStreamCipher::encrypt(const uint8_t* plaintext, int len, Arena& arena) {
	CODE_PROBE(true, "Encrypting data with StreamCipher");
	checkSize(int64_t(len) + ivLength);
	auto* out = static_cast<uint8_t*>(arena.allocate(len + ivLength));
	int outLen = 0;
	EVP_EncryptUpdate(cipher.getCtx(), out, &outLen, plaintext, len);
	return StringRef(out, outLen);
}

StringRef EncryptionStreamCipher::finish(Arena& arena) {
	auto* out = static_cast<uint8_t*>(arena.allocate(ivLength));
	int outLen = 0;
	EVP_EncryptFinal_ex(cipher.getCtx(), out, &outLen);
	return StringRef(out, outLen);
}

DecryptionStreamCipher::DecryptionStreamCipher(const StreamCipherKey* key, const CipherIV& iv) {
	initCipher(cipher.getCtx(), key, iv, false);
}

StringRef DecryptionStreamCipher::decrypt(const uint8_t* ciphertext, int len, Arena& arena) {
	CODE_PROBE(true, "Decrypting data with StreamCipher");
	checkSize(len);
	auto* out = static_cast<uint8_t*>(arena.allocate(len));
	int outLen = 0;
	EVP_DecryptUpdate(cipher.getCtx(), out, &outLen, ciphertext, len);
	// No tag was set, so this yields nothing and the stream goes on with the next call.
	int finalLen = 0;
	EVP_DecryptFinal_ex(cipher.getCtx(), out + outLen, &finalLen);
	return StringRef(out, outLen + finalLen);
}

StringRef DecryptionStreamCipher::finish(Arena& arena) {
	auto* out = static_cast<uint8_t*>(arena.allocate(ivLength));
	int outLen = 0;
	EVP_DecryptFinal_ex(cipher.getCtx(), out, &outLen);
	return StringRef(out, outLen);
}
