// Test certificates by example: chains that OpenSSL verifies leaf to root, their names, validity
// and serials, a chain under a given root authority, concatenation, and an unknown extension.
#include "flow/tls/MkCert.h"

#include <ctime>
#include <string>

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include "flow/actor/Assert.h"
#include "flow/trace/TraceEventCapture.h"
#include "flow/actor/UnitTest.h"

using namespace mkcert;

namespace {

std::string commonNameOf(X509* cert) {
	char name[256] = {};
	X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, name, sizeof(name));
	return name;
}

// Whether OpenSSL verifies the leaf through the intermediates to the (trusted) root.
bool verifiesWithOpenSSL(const std::vector<CertAndKeyRef>& chain) {
	X509_STORE* store = X509_STORE_new();
	std::shared_ptr<X509> root = readX509CertPem(chain.back().certPem);
	X509_STORE_add_cert(store, root.get());
	STACK_OF(X509)* untrusted = sk_X509_new_null();
	std::vector<std::shared_ptr<X509>> intermediates;
	for (size_t i = 1; i + 1 < chain.size(); ++i) {
		intermediates.push_back(readX509CertPem(chain[i].certPem));
		sk_X509_push(untrusted, intermediates.back().get());
	}
	std::shared_ptr<X509> leaf = readX509CertPem(chain[0].certPem);
	X509_STORE_CTX* context = X509_STORE_CTX_new();
	X509_STORE_CTX_init(context, store, leaf.get(), untrusted);
	bool verified = X509_verify_cert(context) == 1;
	X509_STORE_CTX_free(context);
	sk_X509_free(untrusted);
	X509_STORE_free(store);
	return verified;
}

} // namespace

TEST_CASE("/flow/MkCert/chain") {
	Arena arena;
	std::vector<CertAndKeyRef> chain = makeCertificateChain(arena, 3, ESide::Server);
	ASSERT_EQ(chain.size(), 3u);
	ASSERT(verifiesWithOpenSSL(chain));
	const char* names[] = {"QVN Testing Services Server", "QVN Testing Services Intermediate 1",
	                       "QVN Testing Services Root"};
	for (int i = 0; i < 3; ++i) {
		std::shared_ptr<X509> cert = readX509CertPem(chain[i].certPem);
		ASSERT_EQ(commonNameOf(cert.get()), names[i]);
		ASSERT_EQ(X509_cmp_current_time(X509_get0_notBefore(cert.get())), -1);
		time_t in364Days = time(nullptr) + 364 * 86400, in366Days = time(nullptr) + 366 * 86400;
		ASSERT_EQ(X509_cmp_time(X509_get0_notAfter(cert.get()), &in364Days), 1);
		ASSERT_EQ(X509_cmp_time(X509_get0_notAfter(cert.get()), &in366Days), -1);
		int64_t serial = 0;
		ASN1_INTEGER_get_int64(&serial, X509_get0_serialNumber(cert.get()));
		ASSERT(serial >= 0 && serial < 10000000000LL);
		ASSERT(PrivateKey::fromPem(chain[i].keyPem).algorithm() == PKeyAlgorithm::EC);
	}
	std::string joined(reinterpret_cast<const char*>(concatCertificateChain(arena, chain).begin()),
	                   size_t(concatCertificateChain(arena, chain).size()));
	std::string expected;
	for (const CertAndKeyRef& entry : chain)
		expected.append(reinterpret_cast<const char*>(entry.certPem.begin()), size_t(entry.certPem.size()));
	ASSERT_EQ(joined, expected);

	std::vector<CertAndKeyRef> single = makeCertificateChain(arena, 1, ESide::Client);
	ASSERT_EQ(commonNameOf(readX509CertPem(single[0].certPem).get()), "QVN Testing Services Client");
	co_return Void();
}

TEST_CASE("/flow/MkCert/rootAuthority") {
	Arena arena;
	CertAndKeyRef authority = makeCertificate(arena, CertSpec::make(CertKind::ClientRoot), CertAndKeyRef());
	std::vector<CertSpec> specs = {CertSpec::make(CertKind::ClientLeaf),
	                               CertSpec::make(CertKind::ClientIntermediate, 1)};
	std::vector<CertAndKeyRef> chain = makeCertificateChain(arena, specs, authority);
	ASSERT_EQ(chain.size(), 3u);
	ASSERT(chain[2].certPem == authority.certPem);
	ASSERT(verifiesWithOpenSSL(chain));

	TraceEventCapture capture;
	CertSpec bad = CertSpec::make(CertKind::ServerLeaf);
	bad.extensions.emplace_back("noSuchExtensionName", "x");
	bool thrown = false;
	try {
		makeCertificate(arena, bad, CertAndKeyRef());
	} catch (...) {
		Error e = currentError();
		thrown = e.code() == error_code_tls_error;
	}
	ASSERT(thrown);
	ASSERT_EQ(capture.eventsOfType("MkCertInvalidExtName").size(), 1u);
	co_return Void();
}
