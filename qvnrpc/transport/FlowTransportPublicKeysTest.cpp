// The transport's public keys: lookup by name, replacement under the same name, removal of one and
// of all, each seen through the transport the token checks use.
#include "qvnrpc/transport/FlowTransport.h"

#include "flow/actor/Actor.h"
#include "flow/tls/MkCert.h"
#include "flow/actor/UnitTest.h"
#include "support/TestTransport.h"

TEST_CASE("/qvnrpc/FlowTransport/publicKeys") {
	ensureTestTransport();
	FlowTransport& transport = FlowTransport::transport();
	const PublicKey first = mkcert::makeEcP256PrivateKey().toPublic();
	const PublicKey second = mkcert::makeEcP256PrivateKey().toPublic();
	auto handleOf = [&](StringRef name) {
		Optional<PublicKey> key = transport.getPublicKeyByName(name);
		return key.present() ? key.get().nativeHandle() : nullptr;
	};

	transport.addPublicKey("alpha"_sr, first);
	transport.addPublicKey("beta"_sr, second);
	ASSERT(handleOf("alpha"_sr) == first.nativeHandle());
	ASSERT(handleOf("beta"_sr) == second.nativeHandle());
	ASSERT(handleOf("gamma"_sr) == nullptr);

	transport.addPublicKey("alpha"_sr, second);
	ASSERT(handleOf("alpha"_sr) == second.nativeHandle());

	transport.removePublicKey("beta"_sr);
	transport.removePublicKey("gamma"_sr);
	ASSERT(handleOf("beta"_sr) == nullptr);
	ASSERT(handleOf("alpha"_sr) != nullptr);

	transport.removeAllPublicKeys();
	ASSERT(handleOf("alpha"_sr) == nullptr);
	co_return Void();
}
