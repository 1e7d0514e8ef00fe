// TenantInfo's read-side marks: trust comes from the delivering connection, token authorisation
// from the token cache (or the tokenless-access knob).
#include "qvnrpc/rpc/TenantInfo.h"

#include <cxxabi.h>

#include <cstdlib>
#include <string_view>

#include "flow/knobs/FlowKnobs.h"
#include "flow/trace/Trace.h"
#include "qvnrpc/transport/FlowTransport.h"
#include "qvnrpc/transport/TokenCache.h"

void TenantInfo::markRead() {
	trusted = FlowTransport::currentDeliveryPeerIsTrusted();
	authorizedByToken =
	    FLOW_KNOBS->ALLOW_TOKENLESS_TENANT_ACCESS ||
	    (tenantId != INVALID_TENANT && token.present() && TokenCache::instance().validate(tenantId, token.get()));
	prefix.reset();
	if (tenantId == INVALID_TENANT) return;
	auto* bytes = static_cast<uint8_t*>(arena.allocate(8));
	for (int i = 0; i < 8; ++i)
		bytes[i] = uint8_t(uint64_t(tenantId) >> (56 - 8 * i));
	prefix = StringRef(bytes, 8);
}

std::string lengthPrefixedTypeName(const std::type_info& type) {
	int status = 0;
	char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
	std::string name = status == 0 && demangled ? demangled : type.name();
	std::free(demangled);
	// Template arguments may hold "::" of their own: cut them first.
	if (const size_t open = name.find('<'); open != std::string::npos) name.resize(open);
	if (const size_t scope = name.rfind("::"); scope != std::string::npos) name.erase(0, scope + 2);
	return std::to_string(name.size()) + name;
}

void traceUnauthorizedAccess(const std::type_info& requestType) {
	static constexpr std::string_view type = "UnauthorizedAccessPrevented";
	TraceEvent(SevWarnAlways, AuditEventType{ type.data(), int32_t(type.size()), FLOW_KNOBS->AUDIT_LOGGING_ENABLED })
	    .detail("RequestType", lengthPrefixedTypeName(requestType))
	    .detail("ClientIP", FlowTransport::currentDeliveryPeerAddress());
}
