// The token cache that refuses every token: no verification keys exist in this process yet, so
// nothing a peer presents can be verified, and an unverified token never grants a tenant.
#include "qvnrpc/transport/TokenCache.h"

#include "flow/net/Network.h"

void TokenCache::createInstance() {
	g_network->setGlobal(GlobalTokenCache, new TokenCache);
}

TokenCache& TokenCache::instance() {
	return *static_cast<TokenCache*>(g_network->getGlobal(GlobalTokenCache));
}

bool TokenCache::validate(int64_t, StringRef) {
	return false;
}
