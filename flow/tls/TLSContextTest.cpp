// Context set-up: the verification mode follows the role, items that cannot be installed fail
// with "TLSContextConfigureError" and tls_error, and the chain printer shows the chain.
#include <cstdio>
#include <string>

#include <openssl/ssl.h>

#include "flow/actor/Error.h"
#include "flow/tls/MkCert.h"
#include "flow/tls/TLSContext.h"
#include "flow/trace/TraceEventCapture.h"
#include "flow/actor/UnitTest.h"

namespace {

int configureErrorCode(const LoadedTLSConfig& loaded) {
	TLSContextRef context = makeTLSContext();
	try {
		ConfigureSSLContext(loaded, *context);
	} catch (const Error& e) {
		return e.code();
	}
	return 0;
}

} // namespace

TEST_CASE("/flow/TLS/Context/configure") {
	Arena arena;
	auto chain = mkcert::makeCertificateChain(arena, 3, mkcert::ESide::Server);
	LoadedTLSConfig loaded;
	loaded.certBytes = mkcert::concatCertificateChain(arena, chain).toString();
	loaded.keyBytes = chain[0].keyPem.toString();
	loaded.caBytes = chain.back().certPem.toString();

	// (role, verification mode)
	const std::pair<TLSEndpointType, int> roles[] = {
	    {TLSEndpointType::SERVER, SSL_VERIFY_PEER},
	    {TLSEndpointType::CLIENT, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT},
	    {TLSEndpointType::UNSET, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT}};
	for (auto [role, mode] : roles) {
		loaded.endpointType = role;
		TLSContextRef context = makeTLSContext();
		ConfigureSSLContext(loaded, *context);
		ASSERT_EQ(SSL_CTX_get_verify_mode(context->native_handle()), mode);
		// The first certificate is the context's own; the other two form its chain.
		STACK_OF(X509)* extra = nullptr;
		SSL_CTX_get_extra_chain_certs(context->native_handle(), &extra);
		ASSERT(SSL_CTX_get0_certificate(context->native_handle()) && extra && sk_X509_num(extra) == 2);
	}

	LoadedTLSConfig caOnly;
	caOnly.caBytes = loaded.caBytes;
	ASSERT_EQ(configureErrorCode(caOnly), 0);

	// (what is broken, config)
	LoadedTLSConfig noCertificateInCA, badKey, wrongKey;
	noCertificateInCA.caBytes = "text without a certificate";
	badKey.keyBytes = "not a key";
	wrongKey.certBytes = loaded.certBytes;
	wrongKey.keyBytes = mkcert::makeCertificateChain(arena, 1, mkcert::ESide::Client)[0].keyPem.toString();
	for (const LoadedTLSConfig* broken : {&noCertificateInCA, &badKey, &wrongKey}) {
		TraceEventCapture capture;
		ASSERT_EQ(configureErrorCode(*broken), error_code_tls_error);
		ASSERT_EQ(capture.eventsOfType("TLSContextConfigureError").size(), size_t(1));
	}

	// Intermediates are not in the trust store: the printer's chain is built from a direct one.
	auto direct = mkcert::makeCertificateChain(arena, 2, mkcert::ESide::Server);
	LoadedTLSConfig printable;
	printable.certBytes = direct[0].certPem.toString();
	printable.keyBytes = direct[0].keyPem.toString();
	printable.caBytes = direct[1].certPem.toString();
	FILE* out = std::tmpfile();
	printCertificateChain(printable, out);
	std::rewind(out);
	std::string printed;
	char buffer[4096];
	for (size_t n; (n = std::fread(buffer, 1, sizeof(buffer), out)) > 0;)
		printed.append(buffer, n);
	std::fclose(out);
	// The certificate, then the chain built for it: leaf and root.
	size_t certificates = 0;
	for (size_t at = printed.find("Certificate:"); at != std::string::npos; at = printed.find("Certificate:", at + 1))
		++certificates;
	ASSERT_EQ(certificates, size_t(3));
	co_return Void();
}
