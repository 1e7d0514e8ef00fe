// Test keys and certificates over OpenSSL; each failed library step traces "MkCertOrKeyError" with
// the step's line number and condition, then throws tls_error.
#include "flow/tls/MkCert.h"

#include <cstring>

#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>

#include "flow/actor/Assert.h"
#include "flow/actor/DeterministicRandom.h"
#include "flow/trace/Trace.h"

namespace mkcert {
namespace {

constexpr const char* namePrefix = "QVN Testing Services";

void check(bool ok, int line, const char* condition) {
	if (ok) return;
	TraceEvent event(SevWarnAlways, "MkCertOrKeyError");
	event.suppressRepeatsFor(10);
	event.detail("Line", line).detail("Condition", condition);
	if (unsigned long code = ERR_get_error()) {
		char text[256];
		ERR_error_string_n(code, text, sizeof(text));
		event.detail("OpenSSLError", text);
	}
	event.log();
	throw tls_error();
}

template <class T, void (*Free)(T*)>
struct Freer {
	void operator()(T* p) const { Free(p); }
};
using PKeyContext = std::unique_ptr<EVP_PKEY_CTX, Freer<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using PKeyHandle = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY, EVP_PKEY_free>>;
void freeBio(BIO* bio) {
	BIO_free(bio);
}
using BioHandle = std::unique_ptr<BIO, Freer<BIO, freeBio>>;

// Through DER so the key takes the same checked path as any decoded key.
PrivateKey roundTrip(EVP_PKEY* generated) {
	PKeyHandle key(generated);
	Arena arena;
	int length = i2d_PrivateKey(key.get(), nullptr);
	ASSERT_GT(length, 0);
	auto* der = static_cast<uint8_t*>(arena.allocate(length));
	uint8_t* cursor = der;
	i2d_PrivateKey(key.get(), &cursor);
	return PrivateKey::fromDer(StringRef(der, length));
}

std::string commonName(CertKind kind, uint32_t level) {
	switch (kind) {
	case CertKind::ServerRoot:
	case CertKind::ClientRoot:
		return std::string(namePrefix) + " Root";
	case CertKind::ServerIntermediate:
	case CertKind::ClientIntermediate:
		return std::string(namePrefix) + " Intermediate " + std::to_string(level);
	case CertKind::ServerLeaf:
		return std::string(namePrefix) + " Server";
	case CertKind::ClientLeaf:
		return std::string(namePrefix) + " Client";
	}
	UNREACHABLE();
}

bool isRoot(CertKind kind) {
	return kind == CertKind::ServerRoot || kind == CertKind::ClientRoot;
}

bool isLeaf(CertKind kind) {
	return kind == CertKind::ServerLeaf || kind == CertKind::ClientLeaf;
}

} // namespace

PrivateKey makeEcP256PrivateKey() {
	PKeyContext paramContext(EVP_PKEY_CTX_new_id(EVP_PKEY_EC, nullptr));
	check(bool(paramContext), 144, "pctx");
	check(0 < EVP_PKEY_paramgen_init(paramContext.get()), 145, "0 < ::EVP_PKEY_paramgen_init(pctx)");
	check(0 < EVP_PKEY_CTX_set_ec_paramgen_curve_nid(paramContext.get(), NID_X9_62_prime256v1), 146,
	      "0 < ::EVP_PKEY_CTX_set_ec_paramgen_curve_nid(pctx, NID_X9_62_prime256v1)");
	EVP_PKEY* paramsRaw = nullptr;
	check(0 < EVP_PKEY_paramgen(paramContext.get(), &paramsRaw), 147, "0 < ::EVP_PKEY_paramgen(pctx, &paramsRaw)");
	PKeyHandle params(paramsRaw);
	check(bool(params), 148, "paramsRaw");
	PKeyContext keyContext(EVP_PKEY_CTX_new(params.get(), nullptr));
	check(bool(keyContext), 153, "kctx");
	check(0 < EVP_PKEY_keygen_init(keyContext.get()), 156, "0 < ::EVP_PKEY_keygen_init(kctx)");
	EVP_PKEY* keyRaw = nullptr;
	check(0 < EVP_PKEY_keygen(keyContext.get(), &keyRaw), 157, "0 < ::EVP_PKEY_keygen(kctx, &keyRaw)");
	check(keyRaw, 158, "keyRaw");
	return roundTrip(keyRaw);
}

PrivateKey makeRsa4096PrivateKey() {
	PKeyContext keyContext(EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr));
	check(bool(keyContext), 172, "kctx");
	check(0 < EVP_PKEY_keygen_init(keyContext.get()), 175, "0 < ::EVP_PKEY_keygen_init(kctx)");
	check(0 < EVP_PKEY_CTX_set_rsa_keygen_bits(keyContext.get(), 4096), 176,
	      "0 < ::EVP_PKEY_CTX_set_rsa_keygen_bits(kctx, 4096)");
	EVP_PKEY* keyRaw = nullptr;
	check(0 < EVP_PKEY_keygen(keyContext.get(), &keyRaw), 177, "0 < ::EVP_PKEY_keygen(kctx, &keyRaw)");
	check(keyRaw, 178, "keyRaw");
	return roundTrip(keyRaw);
}

CertSpec CertSpec::make(CertKind kind, uint32_t level) {
	CertSpec spec;
	spec.serialNumber = deterministicRandom()->uniformInt64(0, 10000000000LL);
	spec.offsetNotBefore = 0;
	spec.offsetNotAfter = 60 * 60 * 24 * 365;
	spec.subjectName = {{"countryName", "DE"},
	                    {"localityName", "Berlin"},
	                    {"organizationName", "Quorvane"},
	                    {"commonName", commonName(kind, level)}};
	if (isLeaf(kind))
		spec.extensions = {{"basicConstraints", "critical, CA:FALSE"},
		                   {"keyUsage", "critical, digitalSignature, keyEncipherment"},
		                   {"extendedKeyUsage", "serverAuth, clientAuth"}};
	else
		spec.extensions = {{"basicConstraints", "critical, CA:TRUE"},
		                   {"keyUsage", "critical, digitalSignature, keyCertSign, cRLSign"}};
	spec.extensions.emplace_back("subjectKeyIdentifier", "hash");
	if (!isRoot(kind)) spec.extensions.emplace_back("authorityKeyIdentifier", "keyid, issuer");
	return spec;
}

std::shared_ptr<X509> readX509CertPem(StringRef pem) {
	ASSERT(!pem.empty());
	BioHandle bio(BIO_new_mem_buf(pem.begin(), pem.size()));
	check(bool(bio), 121, "bio_mem");
	X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr);
	check(cert, 123, "ret");
	return std::shared_ptr<X509>(cert, X509_free);
}

StringRef writeX509CertPem(Arena& arena, const std::shared_ptr<X509>& cert) {
	BioHandle bio(BIO_new(BIO_s_mem()));
	check(bool(bio), 129, "mem");
	check(PEM_write_bio_X509(bio.get(), cert.get()), 130, "::PEM_write_bio_X509(mem, nativeCert.get())");
	char* bytes = nullptr;
	long length = BIO_get_mem_data(bio.get(), &bytes);
	auto* copy = static_cast<uint8_t*>(arena.allocate(int(length)));
	memcpy(copy, bytes, size_t(length));
	return StringRef(copy, int(length));
}

CertAndKeyNative CertAndKeyRef::toNative() const {
	if (empty()) return CertAndKeyNative();
	ASSERT(!certPem.empty() && !keyPem.empty());
	return CertAndKeyNative{readX509CertPem(certPem), PrivateKey::fromPem(keyPem), true};
}

CertAndKeyRef CertAndKeyRef::fromNative(Arena& arena, const CertAndKeyNative& native) {
	if (native.null()) return CertAndKeyRef();
	ASSERT(native.valid());
	return CertAndKeyRef{writeX509CertPem(arena, native.cert), native.privateKey.writePem(arena)};
}

CertAndKeyNative makeCertificate(const CertSpec& spec, const CertAndKeyNative& issuer) {
	ASSERT(issuer.valid() || issuer.null());
	bool isSelfSigned = issuer.null();
	PrivateKey keypair = makeEcP256PrivateKey();
	X509* newX = X509_new();
	check(newX, 197, "newX");
	std::shared_ptr<X509> cert(newX, X509_free);
	X509* x = cert.get();
	check(0 < X509_set_version(x, 2), 205, "0 < ::X509_set_version(x, 2 )");
	ASN1_INTEGER* serialPtr = X509_get_serialNumber(x);
	check(serialPtr, 207, "serialPtr");
	check(0 < ASN1_INTEGER_set_int64(serialPtr, spec.serialNumber), 208,
	      "0 < ::ASN1_INTEGER_set(serialPtr, spec.serialNumber)");
	ASN1_TIME* notBefore = X509_getm_notBefore(x);
	check(notBefore, 210, "notBefore");
	check(X509_gmtime_adj(notBefore, long(spec.offsetNotBefore)), 211,
	      "::X509_gmtime_adj(notBefore, spec.offsetNotBefore)");
	ASN1_TIME* notAfter = X509_getm_notAfter(x);
	check(notAfter, 213, "notAfter");
	check(X509_gmtime_adj(notAfter, long(spec.offsetNotAfter)), 214,
	      "::X509_gmtime_adj(notAfter, spec.offsetNotAfter)");
	check(0 < X509_set_pubkey(x, keypair.nativeHandle()), 215, "0 < ::X509_set_pubkey(x, keypair.nativeHandle())");
	X509_NAME* subjectName = X509_get_subject_name(x);
	check(subjectName, 217, "subjectName");
	for (const auto& [fieldName, value] : spec.subjectName)
		check(0 < X509_NAME_add_entry_by_txt(subjectName, fieldName.c_str(), MBSTRING_ASC,
		                                     reinterpret_cast<const unsigned char*>(value.data()), int(value.size()),
		                                     -1, 0),
		      223,
		      "0 < ::X509_NAME_add_entry_by_txt( subjectName, fieldName.c_str(), MBSTRING_ASC, entry.bytes.begin(), "
		      "entry.bytes.size(), -1, 0)");
	X509_NAME* issuerName = X509_get_issuer_name(x);
	check(issuerName, 226, "issuerName");
	check(X509_set_issuer_name(x, isSelfSigned ? subjectName : X509_get_subject_name(issuer.cert.get())), 227,
	      "::X509_set_issuer_name(x, (isSelfSigned ? subjectName : ::X509_get_subject_name(issuer.cert.get())))");
	X509V3_CTX context;
	X509V3_set_ctx_nodb(&context);
	X509V3_set_ctx(&context, isSelfSigned ? x : issuer.cert.get(), x, nullptr, nullptr, 0);
	for (const auto& [name, value] : spec.extensions) {
		int nid = OBJ_txt2nid(name.c_str());
		if (nid == NID_undef) {
			ERR_clear_error();
			TraceEvent(SevWarnAlways, "MkCertInvalidExtName").suppressRepeatsFor(10).detail("Name", name);
			throw tls_error();
		}
		X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
		check(ext, 245, "ext");
		bool added = X509_add_ext(x, ext, -1);
		X509_EXTENSION_free(ext);
		check(added, 247, "::X509_add_ext(x, ext, -1)");
	}
	check(X509_sign(x, isSelfSigned ? keypair.nativeHandle() : issuer.privateKey.nativeHandle(), EVP_sha256()), 250,
	      "::X509_sign(x, (isSelfSigned ? keypair.nativeHandle() : issuer.privateKey.nativeHandle()), ::EVP_sha256())");
	return CertAndKeyNative{cert, keypair, true};
}

CertAndKeyRef makeCertificate(Arena& arena, const CertSpec& spec, const CertAndKeyRef& issuer) {
	return CertAndKeyRef::fromNative(arena, makeCertificate(spec, issuer.toNative()));
}

std::vector<CertAndKeyRef> makeCertificateChain(Arena& arena, const std::vector<CertSpec>& specs,
                                                Optional<CertAndKeyRef> rootAuthority) {
	ASSERT_GT(specs.size(), 0u);
	size_t length = specs.size() + (rootAuthority.present() ? 1 : 0);
	std::vector<CertAndKeyRef> chain(length);
	CertAndKeyNative issuer;
	if (rootAuthority.present()) {
		const CertAndKeyRef& root = rootAuthority.get();
		chain.back() = CertAndKeyRef{StringRef(arena, root.certPem), StringRef(arena, root.keyPem)};
		issuer = chain.back().toNative();
	}
	for (size_t i = specs.size(); i-- > 0;) {
		issuer = makeCertificate(specs[i], issuer);
		chain[i] = CertAndKeyRef::fromNative(arena, issuer);
	}
	return chain;
}

std::vector<CertSpec> makeCertificateChainSpec(unsigned length, ESide side) {
	bool server = side == ESide::Server;
	std::vector<CertSpec> specs;
	for (unsigned i = 0; i < length; ++i) {
		if (i == 0)
			specs.push_back(CertSpec::make(server ? CertKind::ServerLeaf : CertKind::ClientLeaf));
		else if (i == length - 1)
			specs.push_back(CertSpec::make(server ? CertKind::ServerRoot : CertKind::ClientRoot));
		else
			specs.push_back(CertSpec::make(server ? CertKind::ServerIntermediate : CertKind::ClientIntermediate, i));
	}
	return specs;
}

std::vector<CertAndKeyRef> makeCertificateChain(Arena& arena, unsigned length, ESide side) {
	if (length == 0) return {};
	return makeCertificateChain(arena, makeCertificateChainSpec(length, side));
}

StringRef concatCertificateChain(Arena& arena, const std::vector<CertAndKeyRef>& chain) {
	int total = 0;
	for (const CertAndKeyRef& entry : chain)
		total += entry.certPem.size();
	if (total == 0) return StringRef();
	auto* bytes = static_cast<uint8_t*>(arena.allocate(total));
	int offset = 0;
	for (const CertAndKeyRef& entry : chain) {
		memcpy(bytes + offset, entry.certPem.begin(), size_t(entry.certPem.size()));
		offset += entry.certPem.size();
	}
	ASSERT(offset == total);
	return StringRef(bytes, total);
}

void printCertificate(FILE* out, StringRef certPem) {
	std::shared_ptr<X509> cert = readX509CertPem(certPem);
	check(0 < X509_print_fp(out, cert.get()), 108, "0 < ::X509_print_fp(out, x.get())");
}

void printPrivateKey(FILE* out, StringRef keyPem) {
	PrivateKey key = PrivateKey::fromPem(keyPem);
	BioHandle bio(BIO_new_fp(out, BIO_NOCLOSE));
	check(bool(bio), 114, "bio");
	check(0 < EVP_PKEY_print_private(bio.get(), key.nativeHandle(), 0, nullptr), 115,
	      "0 < ::EVP_PKEY_print_private(bio, key.nativeHandle(), 0, nullptr)");
}

} // namespace mkcert
