// The tenant rules a transaction's requests obey: whether the cluster's type and tenant mode let a
// request through with or without a tenant, and the TenantInfo a request carries (tenant id, its
// 8-byte big-endian prefix, the authorization token). TransactionState::tenantInfo gathers what
// the database context knows and calls these.
#pragma once

#include <cstdint>

#include "flow/memory/Standalone.h"
#include "flow/memory/StringRef.h"
#include "flow/util/Optional.h"
#include "qvnclient/types/ClusterType.h"
#include "qvnclient/types/Key.h"
#include "qvnclient/types/TenantMode.h"
#include "qvnrpc/rpc/TenantInfo.h"

struct TenantAccessRules {
	// The transaction works on the raw key space: nothing is checked and no tenant is used.
	bool rawAccess = false;
	// The database context serves the cluster's own machinery.
	bool internal = false;
	ClusterType clusterType = ClusterType::STANDALONE;
	TenantMode tenantMode;
	// Whether the first read-version proxy the client info lists is provisional; absent when the
	// list is empty.
	Optional<bool> firstGrvProxyProvisional;
};

// Whether a request is made in the transaction's tenant; throws management_cluster_invalid_access
// (2167), tenant_name_required (2130) or tenants_disabled (2136), checked in that order.
bool requestUsesTenant(const TenantAccessRules& rules, bool hasTenant);

// The key prefix of a tenant: its id as 8 big-endian bytes.
Key tenantIdToPrefix(int64_t tenantId);

// The TenantInfo of a request: without a tenant id (-1) no prefix and no token; otherwise the
// prefix in the TenantInfo's own arena and a copy of the token when there is one.
TenantInfo makeTenantInfo(int64_t tenantId, const Optional<Standalone<StringRef>>& token);
