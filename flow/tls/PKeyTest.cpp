// Keys by example: RSA and EC round trips through PEM and DER, sign and verify (including the
// failures that must stay silent), and the refusals of other key types and of text that is not PEM.
#include "flow/tls/PKey.h"

#include <string>

#include <openssl/evp.h>
#include <openssl/rsa.h>

#include "flow/actor/Assert.h"
#include "flow/tls/MkCert.h"
#include "flow/trace/TraceEventCapture.h"
#include "flow/actor/UnitTest.h"
#include "flow/actor/ErrorCodeOf.h"

namespace {

std::string text(StringRef s) {
	return std::string(reinterpret_cast<const char*>(s.begin()), size_t(s.size()));
}

} // namespace

TEST_CASE("/flow/PKey/roundTrips") {
	for (PrivateKey key : {PrivateKey::adopt(EVP_RSA_gen(1024)), mkcert::makeEcP256PrivateKey()}) {
		Arena arena;
		PKeyAlgorithm algorithm = key.nativeHandle() && EVP_PKEY_base_id(key.nativeHandle()) == EVP_PKEY_RSA
		                              ? PKeyAlgorithm::RSA
		                              : PKeyAlgorithm::EC;
		ASSERT(key.algorithm() == algorithm);
		ASSERT(PrivateKey::fromPem(key.writePem(arena)).algorithm() == algorithm);
		PrivateKey fromDer = PrivateKey::fromDer(key.writeDer(arena));
		ASSERT_EQ(text(fromDer.writePem(arena)), text(key.writePem(arena)));

		PublicKey pub = key.toPublic();
		ASSERT_EQ(text(pub.algorithmName()), algorithm == PKeyAlgorithm::RSA ? "RSA" : "EC");
		ASSERT_EQ(text(PublicKey::fromPem(pub.writePem(arena)).writePem(arena)), text(pub.writePem(arena)));
		ASSERT_EQ(text(PublicKey::fromDer(pub.writeDer(arena)).writeDer(arena)), text(pub.writeDer(arena)));
		ASSERT_EQ(text(key.writePublicKeyPem(arena)), text(pub.writePem(arena)));

		for (StringRef data : {"signed bytes"_sr, StringRef()}) {
			StringRef signature = key.sign(arena, data, *EVP_sha256());
			ASSERT(key.verify(data, signature, *EVP_sha256()));
			ASSERT(pub.verify(data, signature, *EVP_sha256()));
			ASSERT(!pub.verify("other bytes"_sr, signature, *EVP_sha256()));
			ASSERT(!pub.verify(data, signature, *EVP_sha512()));
			std::string damaged = text(signature);
			damaged[damaged.size() / 2] ^= 1;
			ASSERT(!pub.verify(data, StringRef(arena, damaged), *EVP_sha256()));
		}
	}
	for (int code : {0, 3, -1})
		ASSERT_EQ(text(pkeyAlgorithmName(PKeyAlgorithm(code))), "UNSUPPORTED");
	co_return Void();
}

TEST_CASE("/flow/PKey/publicKeyPem") {
	PrivateKey key = mkcert::makeEcP256PrivateKey();
	Arena arena;
	const std::string pem = text(writePublicKeyPem(arena, key.nativeHandle()));
	// Only the public part: the same text as the public key's own export, nothing private in it.
	ASSERT_EQ(pem, text(key.toPublic().writePem(arena)));
	ASSERT(pem.starts_with("-----BEGIN PUBLIC KEY-----\n"));
	ASSERT(pem.find("PRIVATE") == std::string::npos);
	ASSERT_EQ(errorCodeOf([&] { writePublicKeyPem(arena, nullptr); }), error_code_internal_error);
	co_return Void();
}

TEST_CASE("/flow/PKey/refusals") {
	TraceEventCapture capture;
	EVP_PKEY* ed25519 = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
	ASSERT_EQ(errorCodeOf([&] { PrivateKey::adopt(ed25519); }), error_code_pkey_decode_error);
	ASSERT_EQ(TraceEventCapture::field(capture.eventsOfType("UnsupportedPKeyAlgorithm")[0], "Algorithm"), "ED25519");

	ASSERT_EQ(errorCodeOf([] { PublicKey::fromPem("not a key"_sr); }), error_code_pkey_decode_error);
	ASSERT_EQ(errorCodeOf([] { PrivateKey::fromPem("not a key"_sr); }), error_code_pkey_decode_error);
	ASSERT_EQ(errorCodeOf([] { PrivateKey::fromDer("\x30\x03\x02\x01\x00"_sr); }), error_code_pkey_decode_error);
	ASSERT(!capture.eventsOfType("PemReadPrivateKeyError").empty());
	ASSERT_EQ(errorCodeOf([] { PublicKey().algorithm(); }), error_code_internal_error);
	co_return Void();
}
