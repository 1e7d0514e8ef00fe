// The token cache that refuses every token: token verification (signature, expiry, tenant
// claims) is not built yet, and a token that has not been verified never grants a tenant.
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
