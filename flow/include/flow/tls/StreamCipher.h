// The stream cipher of encrypted files: the process key (StreamCipherKey) and incremental AES-256-GCM
// encryptors and decryptors that turn a stream into ciphertext of the same length, chunk by chunk.
// The GCM tag is never stored nor checked: only the keystream is used. Network thread only.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include <openssl/evp.h>

#include "flow/memory/Arena.h"
#include "flow/memory/StringRef.h"
#include "flow/util/UID.h"

class StreamCipherKey {
public:
	// Zero-filled bytes under a random id, registered so that wipeAllKeys reaches them.
	explicit StreamCipherKey(int size);
	~StreamCipherKey();
	StreamCipherKey(const StreamCipherKey&) = delete;
	StreamCipherKey& operator=(const StreamCipherKey&) = delete;

	uint8_t* data() const { return bytes.get(); }
	int size() const { return keySize; }

	// The process key, created empty (32 zero bytes) on first request. Its bytes mean nothing until
	// a loader has filled them and called markGlobalKeyLoaded.
	static StreamCipherKey* getGlobalCipherKey();
	static bool isGlobalKeyPresent();
	static void createGlobalCipherKey();
	// Whether someone has put real key bytes into the process key.
	static bool isGlobalKeyLoaded();
	// Called by the loader once it has written all size() bytes into data().
	static void markGlobalKeyLoaded();
	// Random key bytes for self-tests; counts as loaded.
	static void initGlobalTestKey();
	// Zeros over every live key (the crash handler calls it before reporting); the process key
	// then counts as not loaded.
	static void wipeAllKeys();

private:
	UID id;
	std::unique_ptr<uint8_t[]> bytes;
	int keySize;
};

using CipherIV = std::array<uint8_t, 16>;

// Owns one OpenSSL cipher context, registered so that freeAllCipherContexts reaches it.
class StreamCipher {
public:
	StreamCipher();
	~StreamCipher();
	StreamCipher(const StreamCipher&) = delete;
	StreamCipher& operator=(const StreamCipher&) = delete;

	EVP_CIPHER_CTX* getCtx() const { return ctx; }
	static void freeAllCipherContexts();

private:
	UID id;
	EVP_CIPHER_CTX* ctx;
};

// Continues one stream across calls: encrypting in pieces gives the bytes of one call over the whole.
class EncryptionStreamCipher {
public:
	EncryptionStreamCipher(const StreamCipherKey* key, const CipherIV& iv);
	// len bytes of ciphertext in the arena; len + 16 must stay below 2^31 - 1.
	StringRef encrypt(const uint8_t* plaintext, int len, Arena& arena);
	// Empty in this mode.
	StringRef finish(Arena& arena);

private:
	StreamCipher cipher;
};

class DecryptionStreamCipher {
public:
	DecryptionStreamCipher(const StreamCipherKey* key, const CipherIV& iv);
	StringRef decrypt(const uint8_t* ciphertext, int len, Arena& arena);
	StringRef finish(Arena& arena);

private:
	StreamCipher cipher;
};
