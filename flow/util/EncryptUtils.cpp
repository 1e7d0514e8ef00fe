// Cipher and authentication-token modes, their checks and the key texts.
#include "flow/util/EncryptUtils.h"

#include <cstdio>

#include "flow/actor/Assert.h"
#include "flow/actor/DeterministicRandom.h"
#include "flow/knobs/FlowKnobs.h"
#include "flow/trace/Trace.h"

namespace {

struct CipherModeRow {
	EncryptCipherMode mode;
	const char* text;
};

#define QVN_ENCRYPT_CIPHER_MODE_ROW(value, name, text) {name, text},
constexpr CipherModeRow cipherModes[] = {QVN_ENCRYPT_CIPHER_MODES(QVN_ENCRYPT_CIPHER_MODE_ROW)};
#undef QVN_ENCRYPT_CIPHER_MODE_ROW

} // namespace

EncryptCipherMode encryptModeFromString(const std::string& text) {
	for (const CipherModeRow& row : cipherModes)
		if (text == row.text) return row.mode;
	TraceEvent("EncryptModeFromString");
	throw not_implemented();
}

const char* encryptModeText(EncryptCipherMode mode) {
	for (const CipherModeRow& row : cipherModes)
		if (row.mode == mode) return row.text;
	throw not_implemented();
}

bool isEncryptHeaderAuthTokenModeValid(EncryptAuthTokenMode mode) {
	return uint32_t(mode) < 3;
}

bool isEncryptHeaderAuthTokenAlgoValid(EncryptAuthTokenAlgo algo) {
	return uint32_t(algo) < 3;
}

bool isEncryptHeaderAuthTokenDetailsValid(EncryptAuthTokenMode mode, EncryptAuthTokenAlgo algo) {
	return isEncryptHeaderAuthTokenModeValid(mode) && isEncryptHeaderAuthTokenAlgoValid(algo) &&
	       ((mode == ENCRYPT_HEADER_AUTH_TOKEN_MODE_NONE) == (algo == ENCRYPT_HEADER_AUTH_TOKEN_ALGO_NONE));
}

int encryptAuthTokenSize(EncryptAuthTokenAlgo algo) {
	switch (algo) {
	case ENCRYPT_HEADER_AUTH_TOKEN_ALGO_HMAC_SHA:
		return AUTH_TOKEN_HMAC_SHA_SIZE;
	case ENCRYPT_HEADER_AUTH_TOKEN_ALGO_AES_CMAC:
		return AUTH_TOKEN_AES_CMAC_SIZE;
	default:
		throw not_implemented();
	}
}

EncryptAuthTokenAlgo encryptAuthTokenAlgoForMode(EncryptAuthTokenMode mode) {
	if (mode == ENCRYPT_HEADER_AUTH_TOKEN_MODE_NONE) return ENCRYPT_HEADER_AUTH_TOKEN_ALGO_NONE;
	auto algo = EncryptAuthTokenAlgo(FLOW_KNOBS->ENCRYPT_HEADER_AUTH_TOKEN_ALGO);
	if (algo == ENCRYPT_HEADER_AUTH_TOKEN_ALGO_NONE) {
		TraceEvent(SevWarn, "AuthTokenAlgoMisconfiguration").detail("Algo", int(algo)).detail("Mode", int(mode));
		throw not_implemented();
	}
	ASSERT(isEncryptHeaderAuthTokenDetailsValid(mode, algo));
	return algo;
}

EncryptAuthTokenMode randomEncryptAuthTokenMode() {
	return deterministicRandom()->uniform01() >= 0.5 ? ENCRYPT_HEADER_AUTH_TOKEN_MODE_SINGLE
	                                                 : ENCRYPT_HEADER_AUTH_TOKEN_MODE_NONE;
}

EncryptAuthTokenAlgo randomEncryptAuthTokenAlgo() {
	return deterministicRandom()->uniform01() < 0.5 ? ENCRYPT_HEADER_AUTH_TOKEN_ALGO_AES_CMAC
	                                                : ENCRYPT_HEADER_AUTH_TOKEN_ALGO_HMAC_SHA;
}

bool isReservedEncryptDomain(int64_t domainId) {
	return uint64_t(domainId + 4) < 3;
}

bool isEncryptHeaderDomain(int64_t domainId) {
	return domainId == ENCRYPT_HEADER_DOMAIN_ID;
}

std::string encryptKeyText(const std::string& prefix, int64_t domainId, Optional<uint64_t> baseCipherId) {
	char text[128];
	if (baseCipherId.present())
		snprintf(text, sizeof(text), ".%lld.%llu", static_cast<long long>(domainId),
		         static_cast<unsigned long long>(baseCipherId.get()));
	else
		snprintf(text, sizeof(text), ".%lld", static_cast<long long>(domainId));
	return prefix + text;
}

std::string encryptKeyTextWithTimes(const std::string& prefix, int64_t domainId, uint64_t baseCipherId, int64_t first,
                                    int64_t second) {
	char text[160];
	snprintf(text, sizeof(text), ".%lld.%llu.%lld.%lld", static_cast<long long>(domainId),
	         static_cast<unsigned long long>(baseCipherId), static_cast<long long>(first),
	         static_cast<long long>(second));
	return prefix + text;
}
