// HMAC-SHA256 and AES-256 CMAC through EVP_MAC, the token of an encrypted block, and the SHA-256
// key check value.
#include "qvnclient/crypto/CipherDigests.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include "flow/actor/Assert.h"
#include "flow/actor/Error.h"
#include "flow/metrics/CodeProbe.h"
#include "flow/trace/Trace.h"
#include "qvnclient/crypto/BlobCipherKey.h"

namespace {

// The fetched algorithms are immutable and shared by every context and thread.
EVP_MAC* macAlgorithm(const char* name) {
	EVP_MAC* mac = EVP_MAC_fetch(nullptr, name, nullptr);
	if (!mac) throw encrypt_ops_error();
	return mac;
}

EVP_MAC* hmacAlgorithm() {
	static EVP_MAC* mac = macAlgorithm("HMAC");
	return mac;
}

EVP_MAC* cmacAlgorithm() {
	static EVP_MAC* mac = macAlgorithm("CMAC");
	return mac;
}

EVP_MAC_CTX* newKeyedMac(EVP_MAC* mac, const uint8_t* key, size_t keyLen, const char* paramName, const char* value) {
	EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
	if (!ctx) throw encrypt_ops_error();
	OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(paramName, const_cast<char*>(value), 0),
	                       OSSL_PARAM_construct_end()};
	if (EVP_MAC_init(ctx, key, keyLen, params) != 1) {
		EVP_MAC_CTX_free(ctx);
		throw encrypt_ops_error();
	}
	return ctx;
}

size_t macOver(EVP_MAC_CTX* ctx, const DigestPayload& payload, uint8_t* out, size_t outLen) {
	for (const auto& [data, length] : payload) {
		if (length == 0) continue;
		if (EVP_MAC_update(ctx, data, length) != 1) throw encrypt_ops_error();
	}
	size_t written = 0;
	if (EVP_MAC_final(ctx, out, &written, outLen) != 1) throw encrypt_ops_error();
	return written;
}

} // namespace

HmacSha256DigestGen::HmacSha256DigestGen(const uint8_t* key, size_t keyLen)
    : ctx(newKeyedMac(hmacAlgorithm(), key, keyLen, OSSL_MAC_PARAM_DIGEST, "SHA256")) {}

HmacSha256DigestGen::~HmacSha256DigestGen() {
	EVP_MAC_CTX_free(ctx);
}

unsigned HmacSha256DigestGen::digest(const DigestPayload& payload, uint8_t* out, unsigned outLen) {
	UNSTOPPABLE_ASSERT(outLen == EVP_MAC_CTX_get_mac_size(ctx));
	unsigned written = unsigned(macOver(ctx, payload, out, outLen));
	CODE_PROBE(true, "HMAC_SHA Digest generation");
	return written;
}

CmacAes256DigestGen::CmacAes256DigestGen(const uint8_t* key, size_t keyLen) {
	UNSTOPPABLE_ASSERT(keyLen == AES_256_KEY_LENGTH);
	ctx = newKeyedMac(cmacAlgorithm(), key, keyLen, OSSL_MAC_PARAM_CIPHER, "AES-256-CBC");
}

CmacAes256DigestGen::~CmacAes256DigestGen() {
	EVP_MAC_CTX_free(ctx);
}

size_t CmacAes256DigestGen::digest(const DigestPayload& payload, uint8_t* out, size_t outLen) {
	UNSTOPPABLE_ASSERT(ctx != nullptr);
	UNSTOPPABLE_ASSERT(outLen >= size_t(AUTH_TOKEN_AES_CMAC_SIZE));
	return macOver(ctx, payload, out, outLen);
}

void generateAuthToken(const DigestPayload& payload, const uint8_t* key, int keyLen, uint8_t* out,
                       EncryptAuthTokenAlgo algo, unsigned outSize) {
	UNSTOPPABLE_ASSERT(outSize == AUTH_TOKEN_MAX_SIZE);
	UNSTOPPABLE_ASSERT(keyLen == AES_256_KEY_LENGTH);
	UNSTOPPABLE_ASSERT(isEncryptHeaderAuthTokenAlgoValid(algo));
	const int tokenSize = encryptAuthTokenSize(algo);
	UNSTOPPABLE_ASSERT(tokenSize <= AUTH_TOKEN_MAX_SIZE);
	if (algo == ENCRYPT_HEADER_AUTH_TOKEN_ALGO_HMAC_SHA) {
		UNSTOPPABLE_ASSERT(tokenSize == AUTH_TOKEN_HMAC_SHA_SIZE);
		HmacSha256DigestGen hmac(key, keyLen);
		unsigned written = hmac.digest(payload, out, unsigned(tokenSize));
		UNSTOPPABLE_ASSERT(written == unsigned(tokenSize));
	} else if (algo == ENCRYPT_HEADER_AUTH_TOKEN_ALGO_AES_CMAC) {
		UNSTOPPABLE_ASSERT(tokenSize == AUTH_TOKEN_AES_CMAC_SIZE);
		CmacAes256DigestGen cmac(key, keyLen);
		size_t written = cmac.digest(payload, out, size_t(tokenSize));
		UNSTOPPABLE_ASSERT(written == size_t(tokenSize));
	} else {
		throw not_implemented();
	}
}

Sha256KCV::Sha256KCV() : ctx(EVP_MD_CTX_new()) {
	if (!ctx) {
		TraceEvent(SevError, "ComputeSha256AllocFailed");
		throw encrypt_ops_error();
	}
}

Sha256KCV::~Sha256KCV() {
	EVP_MD_CTX_free(ctx);
}

EncryptCipherKeyCheckValue Sha256KCV::computeKCV(const uint8_t* data, int len) {
	if (EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1) {
		TraceEvent(SevWarnAlways, "ComputeSha256DigestInitFailed");
		throw encrypt_ops_error();
	}
	if (EVP_DigestUpdate(ctx, data, size_t(len)) != 1) {
		TraceEvent(SevWarnAlways, "ComputeSha256DigestUpdateFailed");
		throw encrypt_ops_error();
	}
	uint8_t digest[EVP_MAX_MD_SIZE];
	unsigned digestLen = 0;
	if (EVP_DigestFinal_ex(ctx, digest, &digestLen) != 1) {
		TraceEvent(SevWarnAlways, "ComputeSha256DigestFinalFailed");
		throw encrypt_ops_error();
	}
	UNSTOPPABLE_ASSERT(digestLen >= sizeof(EncryptCipherKeyCheckValue));
	EncryptCipherKeyCheckValue kcv =
	    uint32_t(digest[0]) | uint32_t(digest[1]) << 8 | uint32_t(digest[2]) << 16 | uint32_t(digest[3]) << 24;
	CODE_PROBE(true, "Sha256 KCV generation done");
	return kcv;
}

void Sha256KCV::checkEqual(const Reference<BlobCipherKey>& cipher, EncryptCipherKeyCheckValue persisted) {
	UNSTOPPABLE_ASSERT(cipher.isValid());
	if (persisted != cipher->getBaseCipherKCV()) {
		CODE_PROBE(true, "Sha256 Key Check Value mismatch");
		TraceEvent(SevWarnAlways, "Sha256KCVMismatch")
		    .detail("Computed", cipher->getBaseCipherKCV())
		    .detail("Persited", persisted)
		    .detail("DomainId", cipher->getDomainId())
		    .detail("BaseCipherId", cipher->getBaseCipherId());
		throw encrypt_key_check_value_mismatch();
	}
	CODE_PROBE(true, "Sha256 KCV validation done");
}
