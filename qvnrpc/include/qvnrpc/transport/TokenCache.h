// TokenCache: the process's cache of verified authorization tokens (network global
// GlobalTokenCache), consulted by the tenant checks of public request queues. Token verification
// is not built yet, so it grants nothing: every token is refused.
#pragma once

#include <cstdint>

#include "flow/memory/StringRef.h"

class TokenCache {
public:
	// Makes the process's cache and publishes it.
	static void createInstance();
	static TokenCache& instance();

	// True when `token` verifies and grants `tenantId`.
	bool validate(int64_t tenantId, StringRef token);
};
