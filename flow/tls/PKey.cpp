// Key decoding, encoding, signing and verification over OpenSSL, with one trace event per failed
// library step.
#include "flow/tls/PKey.h"

#include <cstring>
#include <limits>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "flow/actor/Assert.h"
#include "flow/trace/Trace.h"

namespace {

// Traces the failed step (repeats suppressed for 10 s) with the oldest queued library error.
[[noreturn]] void throwLibraryError(const char* type, const Error& error) {
	TraceEvent event(SevWarnAlways, type);
	event.suppressRepeatsFor(10);
	if (unsigned long code = ERR_get_error()) {
		char text[256];
		ERR_error_string_n(code, text, sizeof(text));
		event.detail("OpenSSLError", text);
	}
	event.log();
	throw error;
}

struct BioFree {
	void operator()(BIO* bio) const { BIO_free(bio); }
};
using BioHandle = std::unique_ptr<BIO, BioFree>;

struct MdContextFree {
	void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using MdContextHandle = std::unique_ptr<EVP_MD_CTX, MdContextFree>;

PKeyAlgorithm algorithmOf(const EVP_PKEY* key) {
	ASSERT(key);
	switch (EVP_PKEY_base_id(key)) {
	case EVP_PKEY_RSA:
		return PKeyAlgorithm::RSA;
	case EVP_PKEY_EC:
		return PKeyAlgorithm::EC;
	default:
		return PKeyAlgorithm::UNSUPPORTED;
	}
}

// Owns a freshly decoded key; anything but RSA or EC is refused.
std::shared_ptr<EVP_PKEY> adoptDecoded(EVP_PKEY* decoded) {
	std::shared_ptr<EVP_PKEY> key(decoded, EVP_PKEY_free);
	if (algorithmOf(key.get()) == PKeyAlgorithm::UNSUPPORTED) {
		TraceEvent(SevWarnAlways, "UnsupportedPKeyAlgorithm")
		    .detail("Algorithm", OBJ_nid2sn(EVP_PKEY_base_id(decoded)));
		throw pkey_decode_error();
	}
	return key;
}

BioHandle readOnlyBio(StringRef pem, const char* failureType) {
	ASSERT(!pem.empty());
	BioHandle bio(BIO_new_mem_buf(pem.begin(), pem.size()));
	if (!bio) throwLibraryError(failureType, pkey_decode_error());
	return bio;
}

// The memory stream's bytes, copied into the arena.
StringRef copyBioToArena(Arena& arena, BIO* bio) {
	char* bytes = nullptr;
	long length = BIO_get_mem_data(bio, &bytes);
	ASSERT_GT(length, 0);
	ASSERT(length < std::numeric_limits<int>::max());
	auto* copy = static_cast<uint8_t*>(arena.allocate(int(length)));
	memcpy(copy, bytes, size_t(length));
	return StringRef(copy, int(length));
}

template <class Encode>
StringRef derToArena(Arena& arena, EVP_PKEY* key, Encode encode) {
	int length = encode(key, nullptr);
	ASSERT_GT(length, 0);
	auto* bytes = static_cast<uint8_t*>(arena.allocate(length));
	uint8_t* cursor = bytes;
	encode(key, &cursor);
	return StringRef(bytes, length);
}

StringRef writePrivateKeyPem(Arena& arena, EVP_PKEY* key) {
	BioHandle bio(BIO_new(BIO_s_mem()));
	if (!bio) throwPKeyEncodeError("PrivateKeyPemWriteInitError");
	if (PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
		throwPKeyEncodeError("PrivateKeyDerPemWrite");
	return copyBioToArena(arena, bio.get());
}

bool verifyWith(EVP_PKEY* key, StringRef data, StringRef signature, const EVP_MD& digest) {
	ASSERT(key);
	MdContextHandle context(EVP_MD_CTX_new());
	if (!context || EVP_DigestVerifyInit(context.get(), nullptr, &digest, nullptr, key) != 1)
		throwLibraryError("PKeyVerifyInitFail", digital_signature_ops_error());
	if (EVP_DigestVerifyUpdate(context.get(), data.begin(), data.size()) != 1)
		throwLibraryError("PKeyVerifyUpdateFail", digital_signature_ops_error());
	bool valid = EVP_DigestVerifyFinal(context.get(), signature.begin(), signature.size()) == 1;
	// A failed check leaves its reason queued; it is no error of this thread's later calls.
	ERR_clear_error();
	return valid;
}

} // namespace

void throwPKeyEncodeError(const char* type) {
	throwLibraryError(type, pkey_encode_error());
}

StringRef pkeyAlgorithmName(PKeyAlgorithm algorithm) {
	switch (algorithm) {
	case PKeyAlgorithm::RSA:
		return "RSA"_sr;
	case PKeyAlgorithm::EC:
		return "EC"_sr;
	default:
		return "UNSUPPORTED"_sr;
	}
}

StringRef writePublicKeyPem(Arena& arena, EVP_PKEY* key) {
	ASSERT(key);
	BioHandle bio(BIO_new(BIO_s_mem()));
	if (!bio) throwPKeyEncodeError("PublicKeyPemWriteInitError");
	if (PEM_write_bio_PUBKEY(bio.get(), key) != 1) throwPKeyEncodeError("PublicKeyPemWrite");
	return copyBioToArena(arena, bio.get());
}

PublicKey PublicKey::fromPem(StringRef pem) {
	BioHandle bio = readOnlyBio(pem, "PemMemBioInitError");
	EVP_PKEY* key = PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr);
	if (!key) throwLibraryError("PemReadPublicKeyError", pkey_decode_error());
	return PublicKey(adoptDecoded(key));
}

PublicKey PublicKey::fromDer(StringRef der) {
	ASSERT(!der.empty());
	const uint8_t* cursor = der.begin();
	EVP_PKEY* key = d2i_PUBKEY(nullptr, &cursor, der.size());
	if (!key) throwLibraryError("DerReadPublicKeyError", pkey_decode_error());
	return PublicKey(adoptDecoded(key));
}

StringRef PublicKey::writePem(Arena& arena) const {
	return writePublicKeyPem(arena, nativeHandle());
}

StringRef PublicKey::writeDer(Arena& arena) const {
	return derToArena(arena, nativeHandle(), [](EVP_PKEY* k, uint8_t** out) { return i2d_PUBKEY(k, out); });
}

PKeyAlgorithm PublicKey::algorithm() const {
	return algorithmOf(nativeHandle());
}

bool PublicKey::verify(StringRef data, StringRef signature, const EVP_MD& digest) const {
	return verifyWith(nativeHandle(), data, signature, digest);
}

EVP_PKEY* PublicKey::nativeHandle() const {
	ASSERT(key);
	return key.get();
}

PrivateKey PrivateKey::adopt(EVP_PKEY* key) {
	return PrivateKey(adoptDecoded(key));
}

PrivateKey PrivateKey::fromPem(StringRef pem) {
	BioHandle bio = readOnlyBio(pem, "PrivateKeyDecodeInitError");
	EVP_PKEY* key = PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr);
	if (!key) throwLibraryError("PemReadPrivateKeyError", pkey_decode_error());
	return PrivateKey(adoptDecoded(key));
}

PrivateKey PrivateKey::fromDer(StringRef der) {
	ASSERT(!der.empty());
	const uint8_t* cursor = der.begin();
	EVP_PKEY* key = d2i_AutoPrivateKey(nullptr, &cursor, der.size());
	if (!key) throwLibraryError("DerReadPrivateKeyError", pkey_decode_error());
	return PrivateKey(adoptDecoded(key));
}

StringRef PrivateKey::writePem(Arena& arena) const {
	return writePrivateKeyPem(arena, nativeHandle());
}

StringRef PrivateKey::writeDer(Arena& arena) const {
	return derToArena(arena, nativeHandle(), [](EVP_PKEY* k, uint8_t** out) { return i2d_PrivateKey(k, out); });
}

StringRef PrivateKey::writePublicKeyPem(Arena& arena) const {
	return ::writePublicKeyPem(arena, nativeHandle());
}

StringRef PrivateKey::writePublicKeyDer(Arena& arena) const {
	return derToArena(arena, nativeHandle(), [](EVP_PKEY* k, uint8_t** out) { return i2d_PUBKEY(k, out); });
}

PKeyAlgorithm PrivateKey::algorithm() const {
	return algorithmOf(nativeHandle());
}

StringRef PrivateKey::sign(Arena& arena, StringRef data, const EVP_MD& digest) const {
	MdContextHandle context(EVP_MD_CTX_new());
	if (!context || EVP_DigestSignInit(context.get(), nullptr, &digest, nullptr, nativeHandle()) != 1)
		throwLibraryError("PKeySignInitError", digital_signature_ops_error());
	if (EVP_DigestSignUpdate(context.get(), data.begin(), data.size()) != 1)
		throwLibraryError("PKeySignUpdateError", digital_signature_ops_error());
	size_t length = 0;
	if (EVP_DigestSignFinal(context.get(), nullptr, &length) != 1)
		throwLibraryError("PKeySignFinalGetLengthError", digital_signature_ops_error());
	auto* signature = static_cast<uint8_t*>(arena.allocate(int(length)));
	if (EVP_DigestSignFinal(context.get(), signature, &length) != 1)
		throwLibraryError("SignTokenFinalError", digital_signature_ops_error());
	return StringRef(signature, int(length));
}

bool PrivateKey::verify(StringRef data, StringRef signature, const EVP_MD& digest) const {
	return verifyWith(nativeHandle(), data, signature, digest);
}

PublicKey PrivateKey::toPublic() const {
	Arena arena;
	return PublicKey::fromDer(writePublicKeyDer(arena));
}

EVP_PKEY* PrivateKey::nativeHandle() const {
	ASSERT(key);
	return key.get();
}
