// TenantInfo's read-side marks: trust comes from the delivering connection, token authorisation
// from the token cache (or the tokenless-access knob).
#include "qvnrpc/rpc/TenantInfo.h"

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

void traceUnauthorizedAccess(const char* requestType) {
	TraceEvent(SevWarnAlways, "UnauthorizedAccessPrevented")
	    .detail("RequestType", requestType)
	    .detail("ClientIP", FlowTransport::currentDeliveryPeerAddress());
}
