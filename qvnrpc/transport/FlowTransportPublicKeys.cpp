// FlowTransport's public-key set: the lookup used to verify authorization tokens and the changes,
// forwarded to the set the transport state owns.
#include "qvnrpc/transport/FlowTransport.h"

#include "qvnrpc/transport/TransportData.h"

Optional<PublicKey> FlowTransport::getPublicKeyByName(StringRef name) const {
	return self->publicKeys.find(name);
}

void FlowTransport::addPublicKey(const Standalone<StringRef>& name, const PublicKey& key) {
	self->publicKeys.add(name, key);
}

void FlowTransport::removePublicKey(StringRef name) {
	self->publicKeys.remove(name);
}

void FlowTransport::removeAllPublicKeys() {
	self->publicKeys.removeAll();
}

void FlowTransport::loadPublicKeyFile(const std::string& path) {
	self->publicKeys.loadFile(path);
}

void FlowTransport::watchPublicKeyFile(const std::string& path) {
	self->publicKeys.watchFile(path);
}
