// The bridge from the TLS configuration and policy to Boost.Asio's TLS layer: a shared TLS
// context configured from a LoadedTLSConfig, and the verification callback installed on each
// TLS stream before its handshake, through which OpenSSL's verdicts pass to the TLSPolicy.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>

#include "flow/util/Reference.h"
#include "flow/tls/TLSConfig.h"
#include "flow/tls/TLSPolicy.h"
#include "flow/tls/TLSSocketLayer.h"

// Every connection keeps the context it was made from, also after a reload replaces it.
using TLSContextRef = std::shared_ptr<boost::asio::ssl::context>;
using TLSStream = boost::asio::ssl::stream<TLSSocketLayer>;

// A fresh context of the generic TLS method, not yet configured.
TLSContextRef makeTLSContext();

// Workarounds, the verification mode of the role (a server does not require a peer certificate),
// the key password, then the authorities, the key and the certificate chain, each when given;
// a key that does not belong to the certificate is refused.
// Traces "TLSContextConfigureError" and throws tls_error when an item cannot be installed; the
// steps before it stay done.
void ConfigureSSLContext(const LoadedTLSConfig& loaded, boost::asio::ssl::context& context);

// Installs the verification callback: each certificate's verdict is the policy's (no policy:
// rejected), a rejection runs the policy's onPolicyFailure, and `onResult` sees every verdict.
// The callback runs on the thread that drives the handshake. Traces "TLSStreamConfigureError" and
// throws tls_error when the stream refuses it.
void ConfigureSSLStream(Reference<TLSPolicy> policy, TLSStream& stream, std::function<void(bool)> onResult);

// Diagnostic: prints the configured certificate and the chain OpenSSL builds for it from the
// configured authorities.
void printCertificateChain(const LoadedTLSConfig& loaded, FILE* out);
