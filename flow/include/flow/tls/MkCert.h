// Test key pairs and X.509 certificate chains for TLS tests: fresh EC P-256 or RSA-4096 keys, one
// certificate from a specification and an issuer, and chains from a leaf through intermediates to
// a root, as PEM. Every common name begins with "QVN Testing Services".
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <openssl/x509.h>

#include "flow/memory/Arena.h"
#include "flow/util/Optional.h"
#include "flow/tls/PKey.h"
#include "flow/memory/StringRef.h"

namespace mkcert {

PrivateKey makeEcP256PrivateKey();
PrivateKey makeRsa4096PrivateKey();

enum class CertKind { ServerRoot, ServerIntermediate, ServerLeaf, ClientRoot, ClientIntermediate, ClientLeaf };
enum class ESide { Server, Client };

struct CertSpec {
	int64_t serialNumber = 0;
	int64_t offsetNotBefore = 0;
	int64_t offsetNotAfter = 0;
	std::vector<std::pair<std::string, std::string>> subjectName;
	std::vector<std::pair<std::string, std::string>> extensions;

	// Intermediate kinds carry their level in the common name.
	static CertSpec make(CertKind kind, uint32_t level = 0);
};

// The native form: both parts present (valid) or both absent (null, meaning self-signed).
struct CertAndKeyNative {
	std::shared_ptr<X509> cert;
	PrivateKey privateKey;
	bool hasKey = false;

	bool valid() const { return cert && hasKey; }
	bool null() const { return !cert && !hasKey; }
};

// The text form: certificate and key PEM in an arena; both empty means none.
struct CertAndKeyRef {
	StringRef certPem;
	StringRef keyPem;

	bool empty() const { return certPem.empty() && keyPem.empty(); }
	CertAndKeyNative toNative() const;
	static CertAndKeyRef fromNative(Arena& arena, const CertAndKeyNative& native);
};

std::shared_ptr<X509> readX509CertPem(StringRef pem);
StringRef writeX509CertPem(Arena& arena, const std::shared_ptr<X509>& cert);

CertAndKeyNative makeCertificate(const CertSpec& spec, const CertAndKeyNative& issuer);
CertAndKeyRef makeCertificate(Arena& arena, const CertSpec& spec, const CertAndKeyRef& issuer);

// Leaf at index 0, root last; a root authority, when given, is stored last and issues the rest.
std::vector<CertAndKeyRef> makeCertificateChain(Arena& arena, const std::vector<CertSpec>& specs,
                                                Optional<CertAndKeyRef> rootAuthority = Optional<CertAndKeyRef>());
std::vector<CertSpec> makeCertificateChainSpec(unsigned length, ESide side);
std::vector<CertAndKeyRef> makeCertificateChain(Arena& arena, unsigned length, ESide side);
// The chain's certificate PEMs, leaf first, one after the other.
StringRef concatCertificateChain(Arena& arena, const std::vector<CertAndKeyRef>& chain);

void printCertificate(FILE* out, StringRef certPem);
void printPrivateKey(FILE* out, StringRef keyPem);

} // namespace mkcert
