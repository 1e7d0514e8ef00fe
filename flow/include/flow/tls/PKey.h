// PublicKey and PrivateKey: immutable shared handles to an OpenSSL RSA or EC key, read from and
// written to PEM or DER, with signing and verification under a caller-chosen digest. Library
// failures become one "OpenSSLError"-carrying trace event and pkey_decode_error, pkey_encode_error
// or digital_signature_ops_error.
#pragma once

#include <cstdint>
#include <memory>

#include <openssl/evp.h>

#include "flow/memory/Arena.h"
#include "flow/memory/StringRef.h"

enum class PKeyAlgorithm : int32_t { UNSUPPORTED = 0, RSA = 1, EC = 2 };

// "RSA", "EC", or "UNSUPPORTED" for any other value.
StringRef pkeyAlgorithmName(PKeyAlgorithm algorithm);
// The PEM SubjectPublicKeyInfo of the key's public part, in the arena.
StringRef writePublicKeyPem(Arena& arena, EVP_PKEY* key);
// Traces `type` (with "OpenSSLError" when the library has one queued) and throws pkey_encode_error.
[[noreturn]] void throwPKeyEncodeError(const char* type);

class PublicKey {
public:
	PublicKey() = default;
	static PublicKey fromPem(StringRef pem);
	static PublicKey fromDer(StringRef der);

	StringRef writePem(Arena& arena) const;
	StringRef writeDer(Arena& arena) const;
	PKeyAlgorithm algorithm() const;
	StringRef algorithmName() const { return pkeyAlgorithmName(algorithm()); }
	// False for a wrong or malformed signature.
	bool verify(StringRef data, StringRef signature, const EVP_MD& digest) const;
	EVP_PKEY* nativeHandle() const;

private:
	explicit PublicKey(std::shared_ptr<EVP_PKEY> key) : key(std::move(key)) {}
	std::shared_ptr<EVP_PKEY> key;
};

class PrivateKey {
public:
	PrivateKey() = default;
	// Takes ownership of a key made by the library.
	static PrivateKey adopt(EVP_PKEY* key);
	static PrivateKey fromPem(StringRef pem);
	static PrivateKey fromDer(StringRef der);

	// Unencrypted PKCS#8.
	StringRef writePem(Arena& arena) const;
	// The key type's traditional form (PKCS#1, SEC1).
	StringRef writeDer(Arena& arena) const;
	StringRef writePublicKeyPem(Arena& arena) const;
	StringRef writePublicKeyDer(Arena& arena) const;
	PKeyAlgorithm algorithm() const;
	StringRef algorithmName() const { return pkeyAlgorithmName(algorithm()); }
	StringRef sign(Arena& arena, StringRef data, const EVP_MD& digest) const;
	bool verify(StringRef data, StringRef signature, const EVP_MD& digest) const;
	PublicKey toPublic() const;
	EVP_PKEY* nativeHandle() const;

private:
	explicit PrivateKey(std::shared_ptr<EVP_PKEY> key) : key(std::move(key)) {}
	std::shared_ptr<EVP_PKEY> key;
};
