// The vocabulary shared by the block cipher, encrypted backup files and restore: cipher modes and
// their names, authentication-token modes and algorithms with their validity rules and sizes, the
// algorithm for a mode from ENCRYPT_HEADER_AUTH_TOKEN_ALGO, the random choices of randomized knobs,
// the reserved encryption domains and the texts that name a cipher key.
#pragma once

#include <cstdint>
#include <string>

#include "flow/util/Optional.h"

// value, name, text
#define QVN_ENCRYPT_CIPHER_MODES(X)                                                                                    \
	X(0, ENCRYPT_CIPHER_MODE_NONE, "NONE")                                                                             \
	X(1, ENCRYPT_CIPHER_MODE_AES_256_CTR, "AES-256-CTR")

#define QVN_ENCRYPT_CIPHER_MODE_ENUM(value, name, text) name = value,
enum EncryptCipherMode : int32_t { QVN_ENCRYPT_CIPHER_MODES(QVN_ENCRYPT_CIPHER_MODE_ENUM) };
#undef QVN_ENCRYPT_CIPHER_MODE_ENUM

enum EncryptAuthTokenMode : int32_t {
	ENCRYPT_HEADER_AUTH_TOKEN_MODE_NONE = 0,
	ENCRYPT_HEADER_AUTH_TOKEN_MODE_SINGLE = 1,
};

enum EncryptAuthTokenAlgo : int32_t {
	ENCRYPT_HEADER_AUTH_TOKEN_ALGO_NONE = 0,
	ENCRYPT_HEADER_AUTH_TOKEN_ALGO_HMAC_SHA = 1,
	ENCRYPT_HEADER_AUTH_TOKEN_ALGO_AES_CMAC = 2,
};

constexpr int AUTH_TOKEN_HMAC_SHA_SIZE = 32;
constexpr int AUTH_TOKEN_AES_CMAC_SIZE = 16;

constexpr int64_t INVALID_ENCRYPT_DOMAIN_ID = -1;
constexpr int64_t SYSTEM_KEYS_ENCRYPT_DOMAIN_ID = -2;
constexpr int64_t ENCRYPT_HEADER_DOMAIN_ID = -3;
constexpr int64_t DEFAULT_ENCRYPT_DOMAIN_ID = -4;

// "NONE" or "AES-256-CTR" exactly; anything else traces "EncryptModeFromString" and throws
// not_implemented.
EncryptCipherMode encryptModeFromString(const std::string& text);
const char* encryptModeText(EncryptCipherMode mode);

bool isEncryptHeaderAuthTokenModeValid(EncryptAuthTokenMode mode);
bool isEncryptHeaderAuthTokenAlgoValid(EncryptAuthTokenAlgo algo);
// Both valid, and both none or both some.
bool isEncryptHeaderAuthTokenDetailsValid(EncryptAuthTokenMode mode, EncryptAuthTokenAlgo algo);
// 32 for HMAC-SHA, 16 for AES-CMAC; not_implemented otherwise.
int encryptAuthTokenSize(EncryptAuthTokenAlgo algo);
// None for no authentication, else ENCRYPT_HEADER_AUTH_TOKEN_ALGO (not_implemented while it is 0).
EncryptAuthTokenAlgo encryptAuthTokenAlgoForMode(EncryptAuthTokenMode mode);

// One uniform draw of the calling thread's deterministic generator each.
EncryptAuthTokenMode randomEncryptAuthTokenMode();
EncryptAuthTokenAlgo randomEncryptAuthTokenAlgo();

// -2, -3 and -4.
bool isReservedEncryptDomain(int64_t domainId);
bool isEncryptHeaderDomain(int64_t domainId);

// "<prefix>.<domain>.<base cipher id>", or "<prefix>.<domain>" without a base cipher id.
std::string encryptKeyText(const std::string& prefix, int64_t domainId, Optional<uint64_t> baseCipherId);
std::string encryptKeyTextWithTimes(const std::string& prefix, int64_t domainId, uint64_t baseCipherId, int64_t first,
                                    int64_t second);
