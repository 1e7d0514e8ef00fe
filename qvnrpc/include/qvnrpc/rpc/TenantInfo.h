// TenantInfo: the tenant identity a request carries: the tenant id and the authorization token the
// client attached. Reading one off the wire marks whether the request is authorised: the peer that
// delivered it is trusted, or its token grants the tenant (or tokenless access is allowed). Public
// request queues of the types that carry one refuse requests that neither mark authorises.
#pragma once

#include <concepts>
#include <cstdint>
#include <string>
#include <typeinfo>

#include "flow/memory/Arena.h"
#include "flow/util/Optional.h"
#include "flow/memory/Standalone.h"
#include "flow/memory/StringRef.h"

struct TenantInfo {
	static constexpr int64_t INVALID_TENANT = -1;

	Arena arena;
	int64_t tenantId = INVALID_TENANT;
	// The tenant's key prefix, its id as 8 big-endian bytes; present after a read naming a tenant.
	Optional<StringRef> prefix;
	Optional<Standalone<StringRef>> token;
	// Set on read, never written.
	bool trusted = false;
	bool authorizedByToken = false;

	bool isAuthorized() const { return trusted || authorizedByToken; }

	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, tenantId, token);
		if constexpr (Ar::isDeserializing) markRead();
	}

private:
	// Derives the prefix and the two authorisation marks from what was just read, in the context
	// of the message being delivered.
	void markRead();
};

// A request type that carries tenant information names it through authorizingTenant().
template <class T>
concept CarriesTenantInfo = requires(const T& request) {
	{ request.authorizingTenant() } -> std::same_as<const TenantInfo&>;
};

// Traces the audited "UnauthorizedAccessPrevented" for a request of type `requestType` refused by
// a public queue, naming the delivering peer. The type is named as its length and unqualified name
// ("24CommitTransactionRequest"), wherever it is declared.
void traceUnauthorizedAccess(const std::type_info& requestType);

// The unqualified name of a type (without namespaces and template arguments), led by its length.
std::string lengthPrefixedTypeName(const std::type_info& type);
