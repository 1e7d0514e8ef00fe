// The tenant checks and TenantInfo construction of a transaction's requests.
#include "qvnclient/transaction/TenantAccess.h"

#include "flow/actor/Error.h"
#include "flow/util/BigEndian.h"

bool requestUsesTenant(const TenantAccessRules& rules, bool hasTenant) {
	if (rules.rawAccess) return false;
	if (!rules.internal) {
		if (rules.clusterType == ClusterType::METACLUSTER_MANAGEMENT) throw management_cluster_invalid_access();
		if (rules.tenantMode.mode == TenantMode::REQUIRED && !hasTenant) throw tenant_name_required();
	}
	if (!hasTenant) return false;
	// While the read-version proxies are unknown or provisional the cluster may still be
	// recovering its configuration: let the tenant through.
	if (rules.tenantMode.mode == TenantMode::DISABLED && rules.firstGrvProxyProvisional.present() &&
	    !rules.firstGrvProxyProvisional.get())
		throw tenants_disabled();
	return true;
}

Key tenantIdToPrefix(int64_t tenantId) {
	uint8_t bytes[8];
	writeBigEndian(bytes, uint64_t(tenantId), 8);
	return Key(KeyRef(bytes, 8));
}

TenantInfo makeTenantInfo(int64_t tenantId, const Optional<Standalone<StringRef>>& token) {
	TenantInfo info;
	if (tenantId == TenantInfo::INVALID_TENANT) return info;
	info.tenantId = tenantId;
	auto* bytes = static_cast<uint8_t*>(info.arena.allocate(8));
	writeBigEndian(bytes, uint64_t(tenantId), 8);
	info.prefix = StringRef(bytes, 8);
	info.token = token;
	return info;
}
