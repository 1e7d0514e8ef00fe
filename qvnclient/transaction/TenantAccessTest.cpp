// The tenant rules of a transaction's requests and the TenantInfo they carry, by example.
#include "qvnclient/transaction/TenantAccess.h"

#include <vector>

#include "flow/actor/ErrorCodeOf.h"
#include "flow/actor/UnitTest.h"

TEST_CASE("/qvnclient/TenantAccess/rules") {
	struct Row {
		TenantAccessRules rules;
		bool hasTenant;
		int expected; // 0: allowed
		bool usesTenant;
	};
	auto rules = [](bool raw, bool internal, ClusterType type, TenantMode::Mode mode, Optional<bool> provisional) {
		TenantAccessRules r;
		r.rawAccess = raw;
		r.internal = internal;
		r.clusterType = type;
		r.tenantMode = TenantMode(mode);
		r.firstGrvProxyProvisional = provisional;
		return r;
	};
	const auto S = ClusterType::STANDALONE, M = ClusterType::METACLUSTER_MANAGEMENT;
	const std::vector<Row> rows = {
		{ rules(false, false, S, TenantMode::OPTIONAL_TENANT, false), false, 0, false },
		{ rules(false, false, S, TenantMode::OPTIONAL_TENANT, false), true, 0, true },
		{ rules(false, false, M, TenantMode::OPTIONAL_TENANT, false), false, error_code_management_cluster_invalid_access,
		  false },
		// The management check comes before the required-tenant one.
		{ rules(false, false, M, TenantMode::REQUIRED, false), false, error_code_management_cluster_invalid_access,
		  false },
		{ rules(false, true, M, TenantMode::OPTIONAL_TENANT, false), false, 0, false },
		{ rules(true, false, M, TenantMode::REQUIRED, false), true, 0, false },
		{ rules(false, false, S, TenantMode::REQUIRED, false), false, error_code_tenant_name_required, false },
		{ rules(false, true, S, TenantMode::REQUIRED, false), false, 0, false },
		{ rules(true, false, S, TenantMode::REQUIRED, false), false, 0, false },
		{ rules(false, false, S, TenantMode::DISABLED, false), true, error_code_tenants_disabled, false },
		{ rules(false, false, S, TenantMode::DISABLED, true), true, 0, true },
		{ rules(false, false, S, TenantMode::DISABLED, {}), true, 0, true },
		{ rules(false, false, S, TenantMode::DISABLED, false), false, 0, false },
	};
	for (const Row& row : rows) {
		bool uses = false;
		ASSERT_EQ(errorCodeOf([&] { uses = requestUsesTenant(row.rules, row.hasTenant); }), row.expected);
		ASSERT_EQ(uses, row.usesTenant);
	}
	co_return Void();
}

TEST_CASE("/qvnclient/TenantAccess/tenantInfo") {
	ASSERT(tenantIdToPrefix(1) == "\x00\x00\x00\x00\x00\x00\x00\x01"_sr);
	ASSERT(tenantIdToPrefix(258) == "\x00\x00\x00\x00\x00\x00\x01\x02"_sr);

	const Optional<Standalone<StringRef>> token = Standalone<StringRef>("secret"_sr);
	const TenantInfo none = makeTenantInfo(TenantInfo::INVALID_TENANT, token);
	ASSERT(none.tenantId == -1 && !none.prefix.present() && !none.token.present());
	const TenantInfo t = makeTenantInfo(258, token);
	ASSERT(t.tenantId == 258 && t.prefix.present() && t.prefix.get() == tenantIdToPrefix(258));
	ASSERT(t.token.present() && t.token.get() == "secret"_sr && !t.trusted && !t.authorizedByToken);
	const TenantInfo noToken = makeTenantInfo(1, {});
	ASSERT(noToken.prefix.get() == tenantIdToPrefix(1) && !noToken.token.present());
	co_return Void();
}
