// TLS context and stream set-up over Boost.Asio's OpenSSL layer.
#include "flow/tls/TLSContext.h"

#include <openssl/err.h>
#include <openssl/x509_vfy.h>

#include "flow/actor/Error.h"
#include "flow/trace/Trace.h"

namespace {

namespace ssl = boost::asio::ssl;

// Traces the failed step (never the password: the callback alone holds it) and gives tls_error.
Error configureError(const char* type, const boost::system::system_error& e) {
	char meaning[256];
	ERR_error_string_n(static_cast<unsigned long>(e.code().value()), meaning, sizeof(meaning));
	TraceEvent(type).detail("What", e.what()).detail("Value", e.code().value()).detail("WhichMeans", meaning);
	return tls_error();
}

} // namespace

TLSContextRef makeTLSContext() {
	return std::make_shared<ssl::context>(ssl::context::tls);
}

void ConfigureSSLContext(const LoadedTLSConfig& loaded, ssl::context& context) {
	try {
		context.set_options(ssl::context::default_workarounds);
		context.set_verify_mode(loaded.endpointType == TLSEndpointType::SERVER
		                            ? ssl::verify_peer
		                            : ssl::verify_peer | ssl::verify_fail_if_no_peer_cert);
		context.set_password_callback(
		    [password = loaded.getPassword()](std::size_t, ssl::context::password_purpose) { return password; });
		if (!loaded.caBytes.empty()) context.add_certificate_authority(boost::asio::buffer(loaded.caBytes));
		if (!loaded.keyBytes.empty()) context.use_private_key(boost::asio::buffer(loaded.keyBytes), ssl::context::pem);
		if (!loaded.certBytes.empty()) context.use_certificate_chain(boost::asio::buffer(loaded.certBytes));
		// OpenSSL silently drops a key that does not match the certificate installed after it,
		// which would leave a context that configures but can never serve.
		if (!loaded.keyBytes.empty() && !loaded.certBytes.empty() &&
		    !SSL_CTX_check_private_key(context.native_handle()))
			throw boost::system::system_error(
			    boost::system::error_code(static_cast<int>(ERR_get_error()), boost::asio::error::get_ssl_category()),
			    "check_private_key");
	} catch (const boost::system::system_error& e) {
		throw configureError("TLSContextConfigureError", e);
	}
}

void ConfigureSSLStream(Reference<TLSPolicy> policy, TLSStream& stream, std::function<void(bool)> onResult) {
	try {
		stream.set_verify_callback([policy = std::move(policy),
		                            onResult = std::move(onResult)](bool preverified, ssl::verify_context& context) {
			// An empty policy is what a failed initialisation leaves: it accepts nobody.
			bool result = policy && policy->verifyPeer(preverified, context.native_handle());
			if (!result && policy && policy->onPolicyFailure) policy->onPolicyFailure();
			if (onResult) onResult(result);
			return result;
		});
	} catch (const boost::system::system_error& e) {
		throw configureError("TLSStreamConfigureError", e);
	}
}

void printCertificateChain(const LoadedTLSConfig& loaded, FILE* out) {
	TLSContextRef context = makeTLSContext();
	try {
		ConfigureSSLContext(loaded, *context);
	} catch (const Error&) {
		std::fputs("There was an error in loading the certificate chain.\n", out);
		throw;
	}
	X509* cert = SSL_CTX_get0_certificate(context->native_handle());
	X509_STORE* store = SSL_CTX_get_cert_store(context->native_handle());
	X509_STORE_CTX* storeContext = X509_STORE_CTX_new();
	if (!cert || !storeContext) {
		X509_STORE_CTX_free(storeContext);
		return;
	}
	X509_STORE_CTX_init(storeContext, store, cert, nullptr);
	X509_verify_cert(storeContext); // only the chain it builds matters here
	X509_print_fp(out, cert);
	if (STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(storeContext)) {
		for (int i = 0; i < sk_X509_num(chain); ++i) {
			std::fputs("\n", out);
			X509_print_fp(out, sk_X509_value(chain, i));
		}
	}
	X509_STORE_CTX_free(storeContext);
}
