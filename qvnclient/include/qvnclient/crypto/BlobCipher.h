// AES-256-CTR encryption and decryption of one block at a time, with the encryption header in
// either form and an optional authentication token (HMAC-SHA256 or AES-256 CMAC) over the
// ciphertext and the header (encrypt-then-MAC). The decryptor checks header metadata, key check
// values and the token before it produces any plaintext; in place, no byte changes on refusal.
// Callers: the encrypted range-file writer and decoders, the mutation-log decoder, the self-test.
#pragma once

#include <cstdint>
#include <memory>

#include "flow/memory/Arena.h"
#include "flow/memory/StringRef.h"
#include "flow/util/EncryptUtils.h"
#include "flow/util/NonCopyable.h"
#include "flow/util/Optional.h"
#include "flow/util/Reference.h"
#include "qvnclient/crypto/BlobCipherKey.h"
#include "qvnclient/crypto/BlobCipherMetrics.h"
#include "qvnclient/crypto/EncryptHeader.h"

struct evp_cipher_ctx_st;

// Frees an OpenSSL cipher context; owners hold it from construction, so a constructor that throws
// frees it too.
struct CipherContextFree {
	void operator()(evp_cipher_ctx_st* ctx) const;
};
using CipherContext = std::unique_ptr<evp_cipher_ctx_st, CipherContextFree>;

// Every arena-form output allocation is the input length plus one AES block.
constexpr int AES_BLOCK_HEADROOM = 16;

// The output of the fixed-header arena forms; its bytes live in the caller's arena.
class BlobCipherBuffer : public ThreadUnsafeReferenceCounted<BlobCipherBuffer>, NonCopyable {
public:
	// Zero-filled allocation of allocSize bytes (none for 0).
	BlobCipherBuffer(Arena& arena, int allocSize);
	uint8_t* begin() { return buffer; }
	const uint8_t* begin() const { return buffer; }
	int getLogicalSize() const { return logicalSize; }
	int getAllocSize() const { return allocSize; }
	// Asserts value <= allocSize.
	void setLogicalSize(int value);
	StringRef toStringRef() const { return StringRef(buffer, logicalSize); }

private:
	int allocSize;
	int logicalSize;
	uint8_t* buffer = nullptr;
};

// The given mode when ENCRYPT_HEADER_AUTH_TOKEN_ENABLED is on, else no authentication.
EncryptAuthTokenMode authTokenModeIfEnabled(EncryptAuthTokenMode mode);

class EncryptBlobCipherAes265Ctr : public ThreadUnsafeReferenceCounted<EncryptBlobCipherAes265Ctr>, NonCopyable {
public:
	static constexpr uint8_t ENCRYPT_HEADER_VERSION = 1;

	EncryptBlobCipherAes265Ctr(Reference<BlobCipherKey> textCipherKey,
	                           Optional<Reference<BlobCipherKey>> headerCipherKeyOpt, const uint8_t* iv, int ivLen,
	                           EncryptAuthTokenMode mode, BlobCipherMetrics::UsageType usageType);
	EncryptBlobCipherAes265Ctr(Reference<BlobCipherKey> textCipherKey,
	                           Optional<Reference<BlobCipherKey>> headerCipherKeyOpt, const uint8_t* iv, int ivLen,
	                           EncryptAuthTokenMode mode, EncryptAuthTokenAlgo algo,
	                           BlobCipherMetrics::UsageType usageType);
	// A random IV.
	EncryptBlobCipherAes265Ctr(Reference<BlobCipherKey> textCipherKey,
	                           Optional<Reference<BlobCipherKey>> headerCipherKeyOpt, EncryptAuthTokenMode mode,
	                           BlobCipherMetrics::UsageType usageType);
	EncryptBlobCipherAes265Ctr(Reference<BlobCipherKey> textCipherKey,
	                           Optional<Reference<BlobCipherKey>> headerCipherKeyOpt, EncryptAuthTokenMode mode,
	                           EncryptAuthTokenAlgo algo, BlobCipherMetrics::UsageType usageType);

	// The ciphertext in the arena (len + 16 bytes allocated).
	StringRef encrypt(const uint8_t* plaintext, int plaintextLen, BlobCipherEncryptHeaderRef* header, Arena& arena);
	void encryptInplace(uint8_t* data, int dataLen, BlobCipherEncryptHeaderRef* header);
	Reference<BlobCipherBuffer> encrypt(const uint8_t* plaintext, int plaintextLen, BlobCipherEncryptHeader* header,
	                                    Arena& arena);
	void encryptInplace(uint8_t* data, int dataLen, BlobCipherEncryptHeader* header);

	const uint8_t* getIV() const { return iv; }

private:
	void initCipherContext();
	void fillEncryptHeader(const uint8_t* ciphertext, int len, BlobCipherEncryptHeaderRef* header);
	void fillEncryptHeader(const uint8_t* ciphertext, int len, BlobCipherEncryptHeader* header);
	int encryptUpdate(const uint8_t* in, int len, uint8_t* out, const char* failedEvent);
	// The whole text through the cipher; a short result throws encrypt_ops_error.
	void encryptWhole(const uint8_t* plaintext, int plaintextLen, uint8_t* out);
	// In place, then resets the context: a stream cipher needs no final block.
	void encryptWholeInplace(uint8_t* data, int dataLen);

	CipherContext ctx;
	Reference<BlobCipherKey> textCipherKey;
	Optional<Reference<BlobCipherKey>> headerCipherKeyOpt;
	EncryptAuthTokenMode authTokenMode;
	uint8_t iv[AES_256_IV_LENGTH];
	BlobCipherMetrics::UsageType usageType;
	EncryptAuthTokenAlgo authTokenAlgo;
};

class DecryptBlobCipherAes256Ctr : public ThreadUnsafeReferenceCounted<DecryptBlobCipherAes256Ctr>, NonCopyable {
public:
	// iv: the 16 bytes of the header about to be decrypted.
	DecryptBlobCipherAes256Ctr(Reference<BlobCipherKey> textCipherKey,
	                           Optional<Reference<BlobCipherKey>> headerCipherKeyOpt, const uint8_t* iv,
	                           BlobCipherMetrics::UsageType usageType);

	StringRef decrypt(const uint8_t* ciphertext, int ciphertextLen, const BlobCipherEncryptHeaderRef& header,
	                  Arena& arena);
	void decryptInplace(uint8_t* data, int dataLen, const BlobCipherEncryptHeaderRef& header);
	Reference<BlobCipherBuffer> decrypt(const uint8_t* ciphertext, int ciphertextLen,
	                                    const BlobCipherEncryptHeader& header, Arena& arena);
	void decryptInplace(uint8_t* data, int dataLen, const BlobCipherEncryptHeader& header);

	bool isTokenVerified() const { return tokenVerified; }

	// The check steps, each raising on failure.
	void validateEncryptHeaderFlagsV1(uint32_t headerVersion, const BlobCipherEncryptHeaderFlagsV1& flags);
	void verifyEncryptHeaderMetadata(const BlobCipherEncryptHeader& header);
	void verifyHeaderSingleAuthToken(const uint8_t* ciphertext, int ciphertextLen,
	                                 const BlobCipherEncryptHeader& header);
	template <class Params>
	void validateAuthTokenV1(const uint8_t* ciphertext, int ciphertextLen, const BlobCipherEncryptHeaderFlagsV1& flags,
	                         const BlobCipherEncryptHeaderRef& header);

private:
	// Returns the header's flags once every check before decryption passed.
	BlobCipherEncryptHeaderFlagsV1 validateHeaderRef(const uint8_t* ciphertext, int ciphertextLen,
	                                                 const BlobCipherEncryptHeaderRef& header);
	void checkLegacyHeaderKey(const BlobCipherEncryptHeader& header);
	int decryptUpdate(const uint8_t* in, int len, uint8_t* out, EncryptCipherDomainId domainId,
	                  EncryptCipherBaseKeyId baseCipherId);

	CipherContext ctx;
	BlobCipherMetrics::UsageType usageType;
	Reference<BlobCipherKey> textCipherKey;
	Optional<Reference<BlobCipherKey>> headerCipherKeyOpt;
	bool tokenVerified = false;
};
