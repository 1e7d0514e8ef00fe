// The keyed digests and checksums of the encryption layer, each a thin layer over OpenSSL 3's
// EVP interfaces: HMAC-SHA256 and AES-256 CMAC (EVP_MAC) over an ordered list of byte ranges,
// the authentication token of an encrypted block, and the SHA-256 key check value (KCV) of a base
// cipher. Key derivation (BlobCipherKey) and the block cipher (BlobCipher) are the callers.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "flow/util/EncryptUtils.h"
#include "flow/util/NonCopyable.h"
#include "flow/util/Reference.h"

struct evp_mac_ctx_st;
struct evp_md_ctx_st;
class BlobCipherKey;

using EncryptCipherKeyCheckValue = uint32_t;

constexpr int AES_256_KEY_LENGTH = 32;
constexpr int AES_256_IV_LENGTH = 16;
constexpr int AUTH_TOKEN_MAX_SIZE = 32;

// Pieces digested in order, as if concatenated; pieces may be empty.
using DigestPayload = std::vector<std::pair<const uint8_t*, uint64_t>>;

class HmacSha256DigestGen : NonCopyable {
public:
	// encrypt_ops_error when the context cannot be made or keyed.
	HmacSha256DigestGen(const uint8_t* key, size_t keyLen);
	~HmacSha256DigestGen();
	// outLen must be 32 (internal_error otherwise); returns the bytes written, 32.
	unsigned digest(const DigestPayload& payload, uint8_t* out, unsigned outLen);

private:
	evp_mac_ctx_st* ctx = nullptr;
};

class CmacAes256DigestGen : NonCopyable {
public:
	// keyLen must be 32 (internal_error otherwise).
	CmacAes256DigestGen(const uint8_t* key, size_t keyLen);
	~CmacAes256DigestGen();
	// outLen must be at least 16; returns the bytes written, 16.
	size_t digest(const DigestPayload& payload, uint8_t* out, size_t outLen);

private:
	evp_mac_ctx_st* ctx = nullptr;
};

// Writes the token of `algo` (32 bytes HMAC-SHA256, 16 bytes AES-CMAC) to the start of `out`,
// leaving the bytes behind a 16-byte token as they were. keyLen and outSize must be 32
// (internal_error); algorithm 0 raises not_implemented, 3 or more internal_error.
void generateAuthToken(const DigestPayload& payload, const uint8_t* key, int keyLen, uint8_t* out,
                       EncryptAuthTokenAlgo algo, unsigned outSize);

class Sha256KCV : NonCopyable {
public:
	Sha256KCV();
	~Sha256KCV();
	// The first four bytes of SHA-256(data), little-endian.
	EncryptCipherKeyCheckValue computeKCV(const uint8_t* data, int len);
	// Traces "Sha256KCVMismatch" and raises encrypt_key_check_value_mismatch when the persisted
	// value is not the key's; internal_error for a null key.
	static void checkEqual(const Reference<BlobCipherKey>& cipher, EncryptCipherKeyCheckValue persisted);

private:
	evp_md_ctx_st* ctx = nullptr;
};
