// AES-256-CTR block encryption and decryption with both header forms and authentication tokens.
#include "qvnclient/crypto/BlobCipher.h"

#include <cstring>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "flow/actor/Assert.h"
#include "flow/actor/Error.h"
#include "flow/knobs/FlowKnobs.h"
#include "flow/metrics/CodeProbe.h"
#include "flow/platform/Platform.h"
#include "flow/trace/Trace.h"
#include "qvnclient/crypto/CryptoRandom.h"
#include "qvnclient/knobs/KnobCollections.h"

namespace {

bool cpuTimeLogging() {
	return CLIENT_KNOBS->ENABLE_ENCRYPTION_CPU_TIME_LOGGING;
}

int64_t elapsedNanos(double start) {
	return int64_t((platformTimerMonotonic() - start) * 1e9);
}

std::string tokenText(const uint8_t* token, int size) {
	return StringRef(token, size).printable();
}

} // namespace

void CipherContextFree::operator()(evp_cipher_ctx_st* ctx) const {
	EVP_CIPHER_CTX_free(ctx);
}

// ---- BlobCipherBuffer

BlobCipherBuffer::BlobCipherBuffer(Arena& arena, int allocSize) : allocSize(allocSize), logicalSize(allocSize) {
	UNSTOPPABLE_ASSERT(allocSize >= 0);
	if (allocSize > 0) {
		buffer = new (arena) uint8_t[allocSize];
		std::memset(buffer, 0, size_t(allocSize));
	}
}

void BlobCipherBuffer::setLogicalSize(int value) {
	UNSTOPPABLE_ASSERT(value <= allocSize);
	logicalSize = value;
}

EncryptAuthTokenMode authTokenModeIfEnabled(EncryptAuthTokenMode mode) {
	return FLOW_KNOBS->ENCRYPT_HEADER_AUTH_TOKEN_ENABLED ? mode : ENCRYPT_HEADER_AUTH_TOKEN_MODE_NONE;
}

// ---- Encryption

EncryptBlobCipherAes265Ctr::EncryptBlobCipherAes265Ctr(Reference<BlobCipherKey> tCipherKey,
                                                       Optional<Reference<BlobCipherKey>> hCipherKeyOpt,
                                                       const uint8_t* cipherIV, int ivLen, EncryptAuthTokenMode mode,
                                                       BlobCipherMetrics::UsageType usageType)
    : EncryptBlobCipherAes265Ctr(tCipherKey, hCipherKeyOpt, cipherIV, ivLen, mode, encryptAuthTokenAlgoForMode(mode),
                                 usageType) {}

EncryptBlobCipherAes265Ctr::EncryptBlobCipherAes265Ctr(Reference<BlobCipherKey> tCipherKey,
                                                       Optional<Reference<BlobCipherKey>> hCipherKeyOpt,
                                                       const uint8_t* cipherIV, int ivLen, EncryptAuthTokenMode mode,
                                                       EncryptAuthTokenAlgo algo,
                                                       BlobCipherMetrics::UsageType usageType)
    : ctx(EVP_CIPHER_CTX_new()),
      textCipherKey(std::move(tCipherKey)),
      headerCipherKeyOpt(std::move(hCipherKeyOpt)),
      authTokenMode(mode),
      usageType(usageType),
      authTokenAlgo(algo) {
	UNSTOPPABLE_ASSERT(ivLen == AES_256_IV_LENGTH);
	std::memcpy(iv, cipherIV, AES_256_IV_LENGTH);
	initCipherContext();
}

EncryptBlobCipherAes265Ctr::EncryptBlobCipherAes265Ctr(Reference<BlobCipherKey> tCipherKey,
                                                       Optional<Reference<BlobCipherKey>> hCipherKeyOpt,
                                                       EncryptAuthTokenMode mode,
                                                       BlobCipherMetrics::UsageType usageType)
    : EncryptBlobCipherAes265Ctr(tCipherKey, hCipherKeyOpt, mode, encryptAuthTokenAlgoForMode(mode), usageType) {}

EncryptBlobCipherAes265Ctr::EncryptBlobCipherAes265Ctr(Reference<BlobCipherKey> tCipherKey,
                                                       Optional<Reference<BlobCipherKey>> hCipherKeyOpt,
                                                       EncryptAuthTokenMode mode, EncryptAuthTokenAlgo algo,
                                                       BlobCipherMetrics::UsageType usageType)
    : ctx(EVP_CIPHER_CTX_new()),
      textCipherKey(std::move(tCipherKey)),
      headerCipherKeyOpt(std::move(hCipherKeyOpt)),
      authTokenMode(mode),
      usageType(usageType),
      authTokenAlgo(algo) {
	fillCryptoRandomBytes(iv, AES_256_IV_LENGTH);
	initCipherContext();
}

void EncryptBlobCipherAes265Ctr::initCipherContext() {
	UNSTOPPABLE_ASSERT(textCipherKey.isValid());
	if (FLOW_KNOBS->ENCRYPT_HEADER_AUTH_TOKEN_ENABLED)
		UNSTOPPABLE_ASSERT(headerCipherKeyOpt.present() && headerCipherKeyOpt.get().isValid());
	if (!isEncryptHeaderAuthTokenDetailsValid(authTokenMode, authTokenAlgo)) {
		TraceEvent(SevWarn, "InvalidAuthTokenDetails")
		    .detail("TokenMode", int(authTokenMode))
		    .detail("TokenAlgo", int(authTokenAlgo));
		throw internal_error();
	}
	if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_ctr(), nullptr, nullptr, nullptr) != 1 ||
	    EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, textCipherKey->rawCipher(), iv) != 1)
		throw encrypt_ops_error();
}

int EncryptBlobCipherAes265Ctr::encryptUpdate(const uint8_t* in, int len, uint8_t* out, const char* failedEvent) {
	int written = 0;
	if (EVP_EncryptUpdate(ctx.get(), out, &written, in, len) != 1) {
		TraceEvent(SevWarn, failedEvent)
		    .detail("BaseCipherId", textCipherKey->getBaseCipherId())
		    .detail("EncryptDomainId", textCipherKey->getDomainId());
		throw encrypt_ops_error();
	}
	return written;
}

namespace {

template <class Params>
void fillAuthAlgoHeader(BlobCipherEncryptHeaderRef* header, const Reference<BlobCipherKey>& textKey,
                        const Optional<Reference<BlobCipherKey>>& headerKeyOpt, const uint8_t* iv,
                        const uint8_t* ciphertext, int len) {
	UNSTOPPABLE_ASSERT(headerKeyOpt.present() && headerKeyOpt.get().isValid());
	const Reference<BlobCipherKey>& headerKey = headerKeyOpt.get();
	AesCtrWithAuth<Params> algoHeader;
	algoHeader.v1.cipherTextDetails = textKey->details();
	algoHeader.v1.cipherTextKCV = textKey->getBaseCipherKCV();
	algoHeader.v1.cipherHeaderDetails = headerKey->details();
	algoHeader.v1.cipherHeaderKCV = headerKey->getBaseCipherKCV();
	std::memcpy(algoHeader.v1.iv, iv, AES_256_IV_LENGTH);
	ASSERT_EQ(Params::getDefaultHeaderVersion(), 1);
	header->algoHeader = algoHeader;

	// The token covers the ciphertext and the whole header with a zero token field.
	uint8_t headerBytes[BlobCipherEncryptHeaderRef::MAX_SIZE];
	const int headerLen = header->writeTo(headerBytes);
	uint8_t token[AUTH_TOKEN_MAX_SIZE] = {};
	generateAuthToken({{ciphertext, uint64_t(len)}, {headerBytes, uint64_t(headerLen)}}, headerKey->rawCipher(),
	                  AES_256_KEY_LENGTH, token, Params::algo, AUTH_TOKEN_MAX_SIZE);
	std::memcpy(std::get<AesCtrWithAuth<Params>>(header->algoHeader).v1.authToken, token, Params::authTokenSize);
}

} // namespace

void EncryptBlobCipherAes265Ctr::fillEncryptHeader(const uint8_t* ciphertext, int len,
                                                   BlobCipherEncryptHeaderRef* header) {
	ASSERT(CLIENT_KNOBS->ENCRYPT_HEADER_FLAGS_VERSION <= 255 && CLIENT_KNOBS->ENCRYPT_HEADER_FLAGS_VERSION == 1);
	header->flags =
	    BlobCipherEncryptHeaderFlagsV1(ENCRYPT_CIPHER_MODE_AES_256_CTR, uint8_t(authTokenMode), uint8_t(authTokenAlgo));
	ASSERT_EQ(getEncryptCurrentAlgoHeaderVersion(authTokenMode, authTokenAlgo), 1);
	if (authTokenMode == ENCRYPT_HEADER_AUTH_TOKEN_MODE_NONE) {
		ASSERT_EQ(CLIENT_KNOBS->ENCRYPT_HEADER_AES_CTR_NO_AUTH_VERSION, 1);
		AesCtrNoAuth algoHeader;
		algoHeader.v1.cipherTextDetails = textCipherKey->details();
		algoHeader.v1.cipherTextKCV = textCipherKey->getBaseCipherKCV();
		std::memcpy(algoHeader.v1.iv, iv, AES_256_IV_LENGTH);
		header->algoHeader = algoHeader;
	} else if (authTokenAlgo == ENCRYPT_HEADER_AUTH_TOKEN_ALGO_AES_CMAC) {
		fillAuthAlgoHeader<AesCtrWithCmacParams>(header, textCipherKey, headerCipherKeyOpt, iv, ciphertext, len);
	} else {
		UNSTOPPABLE_ASSERT(authTokenAlgo == ENCRYPT_HEADER_AUTH_TOKEN_ALGO_HMAC_SHA);
		fillAuthAlgoHeader<AesCtrWithHmacParams>(header, textCipherKey, headerCipherKeyOpt, iv, ciphertext, len);
	}
}

void EncryptBlobCipherAes265Ctr::fillEncryptHeader(const uint8_t* ciphertext, int len,
                                                   BlobCipherEncryptHeader* header) {
	header->flags.size = BlobCipherEncryptHeader::SIZE;
	header->flags.headerVersion = ENCRYPT_HEADER_VERSION;
	header->flags.encryptMode = ENCRYPT_CIPHER_MODE_AES_256_CTR;
	header->flags.authTokenMode = uint8_t(authTokenMode);
	header->flags.authTokenAlgo = uint8_t(authTokenAlgo);
	ASSERT(isEncryptHeaderAuthTokenDetailsValid(authTokenMode, authTokenAlgo));
	header->cipherTextDetails = textCipherKey->details();
	header->cipherTextKCV = textCipherKey->getBaseCipherKCV();
	if (authTokenMode != ENCRYPT_HEADER_AUTH_TOKEN_MODE_NONE) {
		UNSTOPPABLE_ASSERT(headerCipherKeyOpt.present() && headerCipherKeyOpt.get().isValid());
		header->cipherHeaderDetails = headerCipherKeyOpt.get()->details();
		header->cipherHeaderKCV = headerCipherKeyOpt.get()->getBaseCipherKCV();
	} else {
		header->cipherHeaderDetails = BlobCipherDetails();
		header->cipherHeaderKCV = 0;
	}
	std::memcpy(header->iv, iv, AES_256_IV_LENGTH);
	if (authTokenMode != ENCRYPT_HEADER_AUTH_TOKEN_MODE_NONE) {
		UNSTOPPABLE_ASSERT(header->flags.authTokenMode == ENCRYPT_HEADER_AUTH_TOKEN_MODE_SINGLE);
		// The header was zeroed: its token field is still zero here.
		uint8_t headerBytes[BlobCipherEncryptHeader::SIZE];
		header->toBytes(headerBytes);
		generateAuthToken({{ciphertext, uint64_t(len)}, {headerBytes, uint64_t(BlobCipherEncryptHeader::SIZE)}},
		                  headerCipherKeyOpt.get()->rawCipher(), AES_256_KEY_LENGTH, header->authToken, authTokenAlgo,
		                  AUTH_TOKEN_MAX_SIZE);
	}
}

void EncryptBlobCipherAes265Ctr::encryptWhole(const uint8_t* plaintext, int plaintextLen, uint8_t* out) {
	const int written = encryptUpdate(plaintext, plaintextLen, out, "BlobCipherEncryptUpdateFailed");
	int finalWritten = 0;
	if (EVP_EncryptFinal_ex(ctx.get(), out + written, &finalWritten) != 1) {
		TraceEvent(SevWarn, "BlobCipherEncryptFinalFailed")
		    .detail("BaseCipherId", textCipherKey->getBaseCipherId())
		    .detail("EncryptDomainId", textCipherKey->getDomainId());
		throw encrypt_ops_error();
	}
	if (written + finalWritten != plaintextLen) {
		TraceEvent(SevWarn, "BlobCipherEncryptUnexpectedCipherLen")
		    .detail("PlaintextLen", plaintextLen)
		    .detail("EncryptedBufLen", written + finalWritten);
		throw encrypt_ops_error();
	}
}

void EncryptBlobCipherAes265Ctr::encryptWholeInplace(uint8_t* data, int dataLen) {
	const int written = encryptUpdate(data, dataLen, data, "BlobCipherInplaceEncryptUpdateFailed");
	if (written != dataLen) {
		TraceEvent(SevWarn, "BlobCipherInplaceEncryptUnexpectedCipherLen")
		    .detail("PlaintextLen", dataLen)
		    .detail("EncryptedBufLen", written);
		throw encrypt_ops_error();
	}
	if (EVP_CIPHER_CTX_reset(ctx.get()) != 1) {
		TraceEvent(SevWarn, "BlobCipherInplaceEncryptCTXResetFailed")
		    .detail("BaseCipherId", textCipherKey->getBaseCipherId())
		    .detail("EncryptDomainId", textCipherKey->getDomainId());
		throw encrypt_ops_error();
	}
}

StringRef EncryptBlobCipherAes265Ctr::encrypt(const uint8_t* plaintext, int plaintextLen,
                                              BlobCipherEncryptHeaderRef* header, Arena& arena) {
	const double start = cpuTimeLogging() ? platformTimerMonotonic() : 0;
	UNSTOPPABLE_ASSERT(plaintextLen >= 0);
	uint8_t* out = new (arena) uint8_t[size_t(plaintextLen) + AES_BLOCK_HEADROOM];
	encryptWhole(plaintext, plaintextLen, out);
	ASSERT(isEncryptHeaderAuthTokenDetailsValid(authTokenMode, authTokenAlgo));
	fillEncryptHeader(out, plaintextLen, header);
	if (cpuTimeLogging()) BlobCipherMetrics::countersFor(usageType).encryptCPUTimeNS += elapsedNanos(start);
	CODE_PROBE(authTokenMode == EncryptAuthTokenMode::ENCRYPT_HEADER_AUTH_TOKEN_MODE_NONE,
	           "ConfigurableEncryption: Encryption with Auth token generation disabled");
	CODE_PROBE(authTokenAlgo == EncryptAuthTokenAlgo::ENCRYPT_HEADER_AUTH_TOKEN_ALGO_HMAC_SHA,
	           "ConfigurableEncryption: Encryption with HMAC_SHA Auth token generation");
	CODE_PROBE(authTokenAlgo == EncryptAuthTokenAlgo::ENCRYPT_HEADER_AUTH_TOKEN_ALGO_AES_CMAC,
	           "ConfigurableEncryption: Encryption with AES_CMAC Auth token generation");
	return StringRef(out, plaintextLen);
}

void EncryptBlobCipherAes265Ctr::encryptInplace(uint8_t* data, int dataLen, BlobCipherEncryptHeaderRef* header) {
	const double start = cpuTimeLogging() ? platformTimerMonotonic() : 0;
	UNSTOPPABLE_ASSERT(dataLen >= 0);
	encryptWholeInplace(data, dataLen);
	ASSERT(isEncryptHeaderAuthTokenDetailsValid(authTokenMode, authTokenAlgo));
	fillEncryptHeader(data, dataLen, header);
	if (cpuTimeLogging()) BlobCipherMetrics::countersFor(usageType).encryptCPUTimeNS += elapsedNanos(start);
	CODE_PROBE(authTokenMode == EncryptAuthTokenMode::ENCRYPT_HEADER_AUTH_TOKEN_MODE_NONE,
	           "encryptInplace: ConfigurableEncryption: Encryption with Auth token generation disabled");
	CODE_PROBE(authTokenAlgo == EncryptAuthTokenAlgo::ENCRYPT_HEADER_AUTH_TOKEN_ALGO_HMAC_SHA,
	           "encryptInplace: ConfigurableEncryption: Encryption with HMAC_SHA Auth token generation");
	CODE_PROBE(authTokenAlgo == EncryptAuthTokenAlgo::ENCRYPT_HEADER_AUTH_TOKEN_ALGO_AES_CMAC,
	           "encryptInplace: ConfigurableEncryption: Encryption with AES_CMAC Auth token generation");
}

Reference<BlobCipherBuffer> EncryptBlobCipherAes265Ctr::encrypt(const uint8_t* plaintext, int plaintextLen,
                                                                BlobCipherEncryptHeader* header, Arena& arena) {
	const double start = cpuTimeLogging() ? platformTimerMonotonic() : 0;
	UNSTOPPABLE_ASSERT(plaintextLen >= 0);
	*header = BlobCipherEncryptHeader();
	Reference<BlobCipherBuffer> output = makeReference<BlobCipherBuffer>(arena, plaintextLen + AES_BLOCK_HEADROOM);
	uint8_t* out = output->begin();
	encryptWhole(plaintext, plaintextLen, out);
	fillEncryptHeader(out, plaintextLen, header);
	output->setLogicalSize(plaintextLen);
	if (cpuTimeLogging()) BlobCipherMetrics::countersFor(usageType).encryptCPUTimeNS += elapsedNanos(start);
	CODE_PROBE(true, "BlobCipher data encryption");
	CODE_PROBE(header->flags.authTokenAlgo == EncryptAuthTokenMode::ENCRYPT_HEADER_AUTH_TOKEN_MODE_NONE,
	           "Encryption authentication disabled");
	CODE_PROBE(header->flags.authTokenAlgo == EncryptAuthTokenAlgo::ENCRYPT_HEADER_AUTH_TOKEN_ALGO_HMAC_SHA,
	           "HMAC_SHA Auth token generation");
	CODE_PROBE(header->flags.authTokenAlgo == EncryptAuthTokenAlgo::ENCRYPT_HEADER_AUTH_TOKEN_ALGO_AES_CMAC,
	           "AES_CMAC Auth token generation");
	return output;
}

void EncryptBlobCipherAes265Ctr::encryptInplace(uint8_t* data, int dataLen, BlobCipherEncryptHeader* header) {
	const double start = cpuTimeLogging() ? platformTimerMonotonic() : 0;
	UNSTOPPABLE_ASSERT(dataLen >= 0);
	*header = BlobCipherEncryptHeader();
	encryptWholeInplace(data, dataLen);
	fillEncryptHeader(data, dataLen, header);
	if (cpuTimeLogging()) BlobCipherMetrics::countersFor(usageType).encryptCPUTimeNS += elapsedNanos(start);
	CODE_PROBE(true, "encryptInplace: BlobCipher data encryption");
	CODE_PROBE(header->flags.authTokenAlgo == EncryptAuthTokenMode::ENCRYPT_HEADER_AUTH_TOKEN_MODE_NONE,
	           "encryptInplace: Encryption authentication disabled");
	CODE_PROBE(header->flags.authTokenAlgo == EncryptAuthTokenAlgo::ENCRYPT_HEADER_AUTH_TOKEN_ALGO_HMAC_SHA,
	           "encryptInplace: HMAC_SHA Auth token generation");
	CODE_PROBE(header->flags.authTokenAlgo == EncryptAuthTokenAlgo::ENCRYPT_HEADER_AUTH_TOKEN_ALGO_AES_CMAC,
	           "encryptInplace: AES_CMAC Auth token generation");
}

// ---- Decryption

DecryptBlobCipherAes256Ctr::DecryptBlobCipherAes256Ctr(Reference<BlobCipherKey> tCipherKey,
                                                       Optional<Reference<BlobCipherKey>> hCipherKeyOpt,
                                                       const uint8_t* iv, BlobCipherMetrics::UsageType usageType)
    : ctx(EVP_CIPHER_CTX_new()),
      usageType(usageType),
      textCipherKey(std::move(tCipherKey)),
      headerCipherKeyOpt(std::move(hCipherKeyOpt)) {
	UNSTOPPABLE_ASSERT(textCipherKey.isValid());
	if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_ctr(), nullptr, nullptr, nullptr) != 1 ||
	    EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, textCipherKey->rawCipher(), iv) != 1)
		throw encrypt_ops_error();
}

void DecryptBlobCipherAes256Ctr::validateEncryptHeaderFlagsV1(uint32_t headerVersion,
                                                              const BlobCipherEncryptHeaderFlagsV1& flags) {
	if (flags.encryptMode != ENCRYPT_CIPHER_MODE_AES_256_CTR ||
	    !isEncryptHeaderAuthTokenModeValid(EncryptAuthTokenMode(flags.authTokenMode))) {
		TraceEvent(SevWarn, "BlobCipherVerifyEncryptBlobHeader")
		    .detail("HeaderVersion", headerVersion)
		    .detail("ExpectedVersion", CLIENT_KNOBS->ENCRYPT_HEADER_FLAGS_VERSION)
		    .detail("EncryptCipherMode", int(flags.encryptMode))
		    .detail("ExpectedCipherMode", int(ENCRYPT_CIPHER_MODE_AES_256_CTR))
		    .detail("EncryptHeaderAuthTokenMode", int(flags.authTokenMode));
		CODE_PROBE(true, "ConfigurableEncryption: Encryption header metadata mismatch");
		throw encrypt_header_metadata_mismatch();
	}
}

template <class Params>
void DecryptBlobCipherAes256Ctr::validateAuthTokenV1(const uint8_t* ciphertext, int ciphertextLen,
                                                     const BlobCipherEncryptHeaderFlagsV1& flags,
                                                     const BlobCipherEncryptHeaderRef& header) {
	UNSTOPPABLE_ASSERT(flags.encryptMode == ENCRYPT_HEADER_AUTH_TOKEN_MODE_SINGLE);
	UNSTOPPABLE_ASSERT(headerCipherKeyOpt.present() && headerCipherKeyOpt.get().isValid());
	// The algorithm header must be the one the flags name; a stored header that disagrees is
	// refused as tampered metadata rather than by a library exception.
	if (!std::holds_alternative<AesCtrWithAuth<Params>>(header.algoHeader)) throw encrypt_header_metadata_mismatch();
	BlobCipherEncryptHeaderRef copy = header;
	auto& algoHeader = std::get<AesCtrWithAuth<Params>>(copy.algoHeader);
	uint8_t kept[Params::authTokenSize];
	std::memcpy(kept, algoHeader.v1.authToken, Params::authTokenSize);
	std::memset(algoHeader.v1.authToken, 0, Params::authTokenSize);
	uint8_t headerBytes[BlobCipherEncryptHeaderRef::MAX_SIZE];
	const int headerLen = copy.writeTo(headerBytes);
	uint8_t computed[AUTH_TOKEN_MAX_SIZE] = {};
	generateAuthToken({{ciphertext, uint64_t(ciphertextLen)}, {headerBytes, uint64_t(headerLen)}},
	                  headerCipherKeyOpt.get()->rawCipher(), AES_256_KEY_LENGTH, computed,
	                  EncryptAuthTokenAlgo(flags.authTokenAlgo), AUTH_TOKEN_MAX_SIZE);
	if (CRYPTO_memcmp(kept, computed, Params::authTokenSize) != 0) {
		TraceEvent(SevWarn, "BlobCipherVerifyEncryptBlobHeaderAuthTokenMismatch")
		    .detail("HeaderFlagsVersion", header.flagsVersion())
		    .detail("HeaderMode", int(flags.encryptMode))
		    .detail("SingleAuthToken", tokenText(kept, Params::authTokenSize))
		    .detail("ComputedSingleAuthToken", tokenText(computed, Params::authTokenSize));
		CODE_PROBE(flags.authTokenAlgo == ENCRYPT_HEADER_AUTH_TOKEN_ALGO_HMAC_SHA,
		           "ConfigurableEncryption: AuthToken value mismatch - HMAC_SHA auth token generation");
		CODE_PROBE(flags.authTokenAlgo == ENCRYPT_HEADER_AUTH_TOKEN_ALGO_AES_CMAC,
		           "ConfigurableEncryption: AuthToken value mismatch - AES_CMAC auth token generation");
		throw encrypt_header_authtoken_mismatch();
	}
}

template void DecryptBlobCipherAes256Ctr::validateAuthTokenV1<AesCtrWithHmacParams>(
    const uint8_t*, int, const BlobCipherEncryptHeaderFlagsV1&, const BlobCipherEncryptHeaderRef&);
template void DecryptBlobCipherAes256Ctr::validateAuthTokenV1<AesCtrWithCmacParams>(
    const uint8_t*, int, const BlobCipherEncryptHeaderFlagsV1&, const BlobCipherEncryptHeaderRef&);

BlobCipherEncryptHeaderFlagsV1 DecryptBlobCipherAes256Ctr::validateHeaderRef(const uint8_t* ciphertext,
                                                                             int ciphertextLen,
                                                                             const BlobCipherEncryptHeaderRef& header) {
	UNSTOPPABLE_ASSERT(header.flagsVersion() == 1);
	const BlobCipherEncryptHeaderFlagsV1 flags = std::get<BlobCipherEncryptHeaderFlagsV1>(header.flags);
	validateEncryptHeaderFlagsV1(1, flags);

	const HeaderKeyCheckValues kcvs = header.getKeyCheckValues();
	Sha256KCV::checkEqual(textCipherKey, kcvs.textKCV);
	const auto mode = EncryptAuthTokenMode(flags.authTokenMode);
	if (mode != ENCRYPT_HEADER_AUTH_TOKEN_MODE_NONE) {
		if (!kcvs.headerKCV.present()) {
			TraceEvent(SevWarnAlways, "MissingHeaderKCV");
			throw encrypt_key_check_value_mismatch();
		}
		UNSTOPPABLE_ASSERT(headerCipherKeyOpt.present() && headerCipherKeyOpt.get().isValid());
		Sha256KCV::checkEqual(headerCipherKeyOpt.get(), kcvs.headerKCV.get());

		UNSTOPPABLE_ASSERT(mode == ENCRYPT_HEADER_AUTH_TOKEN_MODE_SINGLE);
		if (flags.authTokenAlgo == ENCRYPT_HEADER_AUTH_TOKEN_ALGO_AES_CMAC) {
			validateAuthTokenV1<AesCtrWithCmacParams>(ciphertext, ciphertextLen, flags, header);
		} else {
			UNSTOPPABLE_ASSERT(flags.authTokenAlgo == ENCRYPT_HEADER_AUTH_TOKEN_ALGO_HMAC_SHA);
			validateAuthTokenV1<AesCtrWithHmacParams>(ciphertext, ciphertextLen, flags, header);
		}
		tokenVerified = true;
	} else if (!std::holds_alternative<AesCtrNoAuth>(header.algoHeader)) {
		// Flags that disown an authenticated algorithm header would skip its token.
		throw encrypt_header_metadata_mismatch();
	}
	return flags;
}

int DecryptBlobCipherAes256Ctr::decryptUpdate(const uint8_t* in, int len, uint8_t* out, EncryptCipherDomainId domainId,
                                              EncryptCipherBaseKeyId baseCipherId) {
	int written = 0;
	if (EVP_DecryptUpdate(ctx.get(), out, &written, in, len) != 1) {
		TraceEvent(SevWarn, "BlobCipherDecryptUpdateFailed")
		    .detail("BaseCipherId", baseCipherId)
		    .detail("EncryptDomainId", domainId);
		throw encrypt_ops_error();
	}
	return written;
}

StringRef DecryptBlobCipherAes256Ctr::decrypt(const uint8_t* ciphertext, int ciphertextLen,
                                              const BlobCipherEncryptHeaderRef& header, Arena& arena) {
	const double start = cpuTimeLogging() ? platformTimerMonotonic() : 0;
	UNSTOPPABLE_ASSERT(ciphertextLen >= 0);
	const BlobCipherEncryptHeaderFlagsV1 flags = validateHeaderRef(ciphertext, ciphertextLen, header);
	uint8_t* out = new (arena) uint8_t[size_t(ciphertextLen) + AES_BLOCK_HEADROOM];
	const int written =
	    decryptUpdate(ciphertext, ciphertextLen, out, textCipherKey->getDomainId(), textCipherKey->getBaseCipherId());
	int finalWritten = 0;
	if (EVP_DecryptFinal_ex(ctx.get(), out + written, &finalWritten) < 1) {
		TraceEvent(SevWarn, "BlobCipherDecryptFinalFailed")
		    .detail("BaseCipherId", textCipherKey->getBaseCipherId())
		    .detail("EncryptDomainId", textCipherKey->getDomainId());
		throw encrypt_ops_error();
	}
	if (written + finalWritten != ciphertextLen) {
		TraceEvent(SevWarn, "BlobCipherEncryptUnexpectedPlaintextLen")
		    .detail("CiphertextLen", ciphertextLen)
		    .detail("DecryptedBufLen", written + finalWritten);
		throw encrypt_ops_error();
	}
	if (cpuTimeLogging()) BlobCipherMetrics::countersFor(usageType).decryptCPUTimeNS += elapsedNanos(start);
	CODE_PROBE(flags.authTokenMode == EncryptAuthTokenMode::ENCRYPT_HEADER_AUTH_TOKEN_MODE_NONE,
	           "ConfigurableEncryption: Decryption with Auth token generation disabled");
	CODE_PROBE(flags.authTokenAlgo == EncryptAuthTokenAlgo::ENCRYPT_HEADER_AUTH_TOKEN_ALGO_HMAC_SHA,
	           "ConfigurableEncryption: Decryption with HMAC_SHA Auth token generation");
	CODE_PROBE(flags.authTokenAlgo == EncryptAuthTokenAlgo::ENCRYPT_HEADER_AUTH_TOKEN_ALGO_AES_CMAC,
	           "ConfigurableEncryption: Decryption with AES_CMAC Auth token generation");
	return StringRef(out, ciphertextLen);
}

void DecryptBlobCipherAes256Ctr::decryptInplace(uint8_t* data, int dataLen, const BlobCipherEncryptHeaderRef& header) {
	const double start = cpuTimeLogging() ? platformTimerMonotonic() : 0;
	UNSTOPPABLE_ASSERT(dataLen >= 0);
	const BlobCipherEncryptHeaderFlagsV1 flags = validateHeaderRef(data, dataLen, header);
	const int written =
	    decryptUpdate(data, dataLen, data, textCipherKey->getDomainId(), textCipherKey->getBaseCipherId());
	if (written != dataLen) {
		TraceEvent(SevWarn, "BlobCipherEncryptUnexpectedPlaintextLen")
		    .detail("CiphertextLen", dataLen)
		    .detail("DecryptedBufLen", written);
		throw encrypt_ops_error();
	}
	if (EVP_CIPHER_CTX_reset(ctx.get()) != 1) {
		TraceEvent(SevWarn, "BlobCipherDecryptCTXResetFailed")
		    .detail("BaseCipherId", textCipherKey->getBaseCipherId())
		    .detail("EncryptDomainId", textCipherKey->getDomainId());
		throw encrypt_ops_error();
	}
	if (cpuTimeLogging()) BlobCipherMetrics::countersFor(usageType).decryptCPUTimeNS += elapsedNanos(start);
	CODE_PROBE(flags.authTokenMode == EncryptAuthTokenMode::ENCRYPT_HEADER_AUTH_TOKEN_MODE_NONE,
	           "decryptInplace: ConfigurableEncryption: Decryption with Auth token generation disabled");
	CODE_PROBE(flags.authTokenAlgo == EncryptAuthTokenAlgo::ENCRYPT_HEADER_AUTH_TOKEN_ALGO_HMAC_SHA,
	           "decryptInplace: ConfigurableEncryption: Decryption with HMAC_SHA Auth token generation");
	CODE_PROBE(flags.authTokenAlgo == EncryptAuthTokenAlgo::ENCRYPT_HEADER_AUTH_TOKEN_ALGO_AES_CMAC,
	           "decryptInplace: ConfigurableEncryption: Decryption with AES_CMAC Auth token generation");
}

void DecryptBlobCipherAes256Ctr::verifyEncryptHeaderMetadata(const BlobCipherEncryptHeader& header) {
	if (header.flags.headerVersion != EncryptBlobCipherAes265Ctr::ENCRYPT_HEADER_VERSION ||
	    header.flags.encryptMode != ENCRYPT_CIPHER_MODE_AES_256_CTR ||
	    !isEncryptHeaderAuthTokenModeValid(EncryptAuthTokenMode(header.flags.authTokenMode))) {
		TraceEvent(SevWarn, "BlobCipherVerifyEncryptBlobHeader")
		    .detail("HeaderVersion", int(header.flags.headerVersion))
		    .detail("ExpectedVersion", int(EncryptBlobCipherAes265Ctr::ENCRYPT_HEADER_VERSION))
		    .detail("EncryptCipherMode", int(header.flags.encryptMode))
		    .detail("ExpectedCipherMode", int(ENCRYPT_CIPHER_MODE_AES_256_CTR))
		    .detail("EncryptHeaderAuthTokenMode", int(header.flags.authTokenMode));
		CODE_PROBE(true, "Encryption header metadata mismatch");
		throw encrypt_header_metadata_mismatch();
	}
	Sha256KCV::checkEqual(textCipherKey, header.cipherTextKCV);
	if (header.flags.authTokenMode != ENCRYPT_HEADER_AUTH_TOKEN_MODE_NONE) {
		UNSTOPPABLE_ASSERT(headerCipherKeyOpt.present());
		Sha256KCV::checkEqual(headerCipherKeyOpt.get(), header.cipherHeaderKCV);
	}
}

void DecryptBlobCipherAes256Ctr::verifyHeaderSingleAuthToken(const uint8_t* ciphertext, int ciphertextLen,
                                                             const BlobCipherEncryptHeader& header) {
	UNSTOPPABLE_ASSERT(headerCipherKeyOpt.present() && headerCipherKeyOpt.get().isValid());
	uint8_t headerBytes[BlobCipherEncryptHeader::SIZE];
	header.toBytes(headerBytes);
	std::memset(headerBytes + BlobCipherEncryptHeader::AUTH_TOKEN_OFFSET, 0, AUTH_TOKEN_MAX_SIZE);
	uint8_t computed[AUTH_TOKEN_MAX_SIZE] = {};
	const auto algo = EncryptAuthTokenAlgo(header.flags.authTokenAlgo);
	generateAuthToken({{ciphertext, uint64_t(ciphertextLen)}, {headerBytes, uint64_t(BlobCipherEncryptHeader::SIZE)}},
	                  headerCipherKeyOpt.get()->rawCipher(), AES_256_KEY_LENGTH, computed, algo, AUTH_TOKEN_MAX_SIZE);
	const int tokenSize = encryptAuthTokenSize(algo);
	UNSTOPPABLE_ASSERT(tokenSize <= AUTH_TOKEN_MAX_SIZE);
	if (CRYPTO_memcmp(header.authToken, computed, size_t(tokenSize)) != 0) {
		TraceEvent(SevWarn, "BlobCipherVerifyEncryptBlobHeaderAuthTokenMismatch")
		    .detail("HeaderVersion", int(header.flags.headerVersion))
		    .detail("HeaderMode", int(header.flags.encryptMode))
		    .detail("SingleAuthToken", tokenText(header.authToken, AUTH_TOKEN_MAX_SIZE))
		    .detail("ComputedSingleAuthToken", tokenText(computed, AUTH_TOKEN_MAX_SIZE));
		CODE_PROBE(header.flags.authTokenAlgo == ENCRYPT_HEADER_AUTH_TOKEN_ALGO_HMAC_SHA,
		           "AuthToken size mismatch - HMAC_SHA auth token generation");
		CODE_PROBE(header.flags.authTokenAlgo == ENCRYPT_HEADER_AUTH_TOKEN_ALGO_AES_CMAC,
		           "AuthToken size mismatch - AES_CMAC auth token generation");
		throw encrypt_header_authtoken_mismatch();
	}
}

void DecryptBlobCipherAes256Ctr::checkLegacyHeaderKey(const BlobCipherEncryptHeader& header) {
	if (header.flags.authTokenMode != ENCRYPT_HEADER_AUTH_TOKEN_MODE_NONE &&
	    (!headerCipherKeyOpt.present() || !headerCipherKeyOpt.get().isValid())) {
		TraceEvent(SevWarn, "BlobCipherDecryptInvalidHeaderCipherKey")
		    .detail("AuthTokenMode", int(header.flags.authTokenMode));
		throw encrypt_ops_error();
	}
}

Reference<BlobCipherBuffer> DecryptBlobCipherAes256Ctr::decrypt(const uint8_t* ciphertext, int ciphertextLen,
                                                                const BlobCipherEncryptHeader& header, Arena& arena) {
	const double start = cpuTimeLogging() ? platformTimerMonotonic() : 0;
	UNSTOPPABLE_ASSERT(ciphertextLen >= 0);
	verifyEncryptHeaderMetadata(header);
	checkLegacyHeaderKey(header);
	Reference<BlobCipherBuffer> output = makeReference<BlobCipherBuffer>(arena, ciphertextLen + AES_BLOCK_HEADROOM);
	if (header.flags.authTokenMode != ENCRYPT_HEADER_AUTH_TOKEN_MODE_NONE) {
		UNSTOPPABLE_ASSERT(header.flags.authTokenMode == ENCRYPT_HEADER_AUTH_TOKEN_MODE_SINGLE);
		verifyHeaderSingleAuthToken(ciphertext, ciphertextLen, header);
		tokenVerified = true;
	}
	uint8_t* out = output->begin();
	const int written = decryptUpdate(ciphertext, ciphertextLen, out, header.cipherTextDetails.encryptDomainId,
	                                  header.cipherTextDetails.baseCipherId);
	int finalWritten = 0;
	if (EVP_DecryptFinal_ex(ctx.get(), out + written, &finalWritten) < 1) {
		TraceEvent(SevWarn, "BlobCipherDecryptFinalFailed")
		    .detail("BaseCipherId", header.cipherTextDetails.baseCipherId)
		    .detail("EncryptDomainId", header.cipherTextDetails.encryptDomainId);
		throw encrypt_ops_error();
	}
	if (written + finalWritten != ciphertextLen) {
		TraceEvent(SevWarn, "BlobCipherEncryptUnexpectedPlaintextLen")
		    .detail("CiphertextLen", ciphertextLen)
		    .detail("DecryptedBufLen", written + finalWritten);
		throw encrypt_ops_error();
	}
	output->setLogicalSize(ciphertextLen);
	if (cpuTimeLogging()) BlobCipherMetrics::countersFor(usageType).decryptCPUTimeNS += elapsedNanos(start);
	CODE_PROBE(true, "BlobCipher data decryption");
	CODE_PROBE(header.flags.authTokenAlgo == EncryptAuthTokenMode::ENCRYPT_HEADER_AUTH_TOKEN_MODE_NONE,
	           "Decryption authentication disabled");
	CODE_PROBE(header.flags.authTokenAlgo == EncryptAuthTokenAlgo::ENCRYPT_HEADER_AUTH_TOKEN_ALGO_HMAC_SHA,
	           "Decryption HMAC_SHA Auth token verification");
	CODE_PROBE(header.flags.authTokenAlgo == EncryptAuthTokenAlgo::ENCRYPT_HEADER_AUTH_TOKEN_ALGO_AES_CMAC,
	           "Decryption AES_CMAC Auth token verification");
	return output;
}

void DecryptBlobCipherAes256Ctr::decryptInplace(uint8_t* data, int dataLen, const BlobCipherEncryptHeader& header) {
	const double start = cpuTimeLogging() ? platformTimerMonotonic() : 0;
	UNSTOPPABLE_ASSERT(dataLen >= 0);
	verifyEncryptHeaderMetadata(header);
	checkLegacyHeaderKey(header);
	if (header.flags.authTokenMode != ENCRYPT_HEADER_AUTH_TOKEN_MODE_NONE) {
		UNSTOPPABLE_ASSERT(header.flags.authTokenMode == ENCRYPT_HEADER_AUTH_TOKEN_MODE_SINGLE);
		verifyHeaderSingleAuthToken(data, dataLen, header);
		tokenVerified = true;
	}
	const int written = decryptUpdate(data, dataLen, data, header.cipherTextDetails.encryptDomainId,
	                                  header.cipherTextDetails.baseCipherId);
	if (written != dataLen) {
		TraceEvent(SevWarn, "BlobCipherEncryptUnexpectedPlaintextLen")
		    .detail("CiphertextLen", dataLen)
		    .detail("DecryptedBufLen", written);
		throw encrypt_ops_error();
	}
	if (EVP_CIPHER_CTX_reset(ctx.get()) != 1) {
		TraceEvent(SevWarn, "BlobCipherDecryptCTXResetFailed")
		    .detail("BaseCipherId", textCipherKey->getBaseCipherId())
		    .detail("EncryptDomainId", textCipherKey->getDomainId());
		throw encrypt_ops_error();
	}
	if (cpuTimeLogging()) BlobCipherMetrics::countersFor(usageType).decryptCPUTimeNS += elapsedNanos(start);
	CODE_PROBE(true, "decryptInplace: BlobCipher data decryption");
	CODE_PROBE(header.flags.authTokenAlgo == EncryptAuthTokenMode::ENCRYPT_HEADER_AUTH_TOKEN_MODE_NONE,
	           "decryptInplace: Decryption authentication disabled");
	CODE_PROBE(header.flags.authTokenAlgo == EncryptAuthTokenAlgo::ENCRYPT_HEADER_AUTH_TOKEN_ALGO_HMAC_SHA,
	           "decryptInplace: Decryption HMAC_SHA Auth token verification");
	CODE_PROBE(header.flags.authTokenAlgo == EncryptAuthTokenAlgo::ENCRYPT_HEADER_AUTH_TOKEN_ALGO_AES_CMAC,
	           "decryptInplace: Decryption AES_CMAC Auth token verification");
}
