// The storage-server registry of a database context: one record per server id, reused, updated in
// place or replaced, and removed by the record itself when its last holder lets go.
#include "qvnclient/database/StorageServerInfo.h"

#include "flow/knobs/FlowKnobs.h"
#include "qvnclient/database/DatabaseContext.h"

int8_t loadBalanceDistance(const LocalityData& client, const LocalityData& server) {
	if (FLOW_KNOBS->LOAD_BALANCE_ZONE_ID_LOCALITY_ENABLED && client.zoneId().present() &&
	    client.zoneId() == server.zoneId())
		return 0;
	if (!FLOW_KNOBS->LOAD_BALANCE_DC_ID_LOCALITY_ENABLED) return 2;
	if (client.dcId().present()) return client.dcId() == server.dcId() ? 1 : 2;
	return 2;
}

Reference<StorageServerInfo> StorageServerInfo::getInterface(DatabaseContext* cx, const StorageServerInterface& ssi,
                                                             const LocalityData& clientLocality) {
	auto it = cx->server_interf.find(ssi.id());
	if (it != cx->server_interf.end()) {
		StorageServerInfo* existing = it->second;
		const UID& known = existing->interf.getValue.getEndpoint(TaskPriority::DefaultEndpoint).token;
		if (known == ssi.getValue.getEndpoint(TaskPriority::DefaultEndpoint).token)
			return Reference<StorageServerInfo>::addRef(existing);
		if (existing->interf.locality == ssi.locality) {
			// A restarted server: every location holding the record now reaches the new endpoints.
			existing->interf = ssi;
			return Reference<StorageServerInfo>::addRef(existing);
		}
		existing->detachFromContext();
		auto* replacement = new StorageServerInfo(cx, ssi, clientLocality);
		it->second = replacement;
		return Reference<StorageServerInfo>(replacement);
	}
	auto* created = new StorageServerInfo(cx, ssi, clientLocality);
	cx->server_interf[ssi.id()] = created;
	return Reference<StorageServerInfo>(created);
}

StorageServerInfo::~StorageServerInfo() {
	if (cx) {
		auto it = cx->server_interf.find(interf.id());
		if (it != cx->server_interf.end() && it->second == this) cx->server_interf.erase(it);
		cx = nullptr;
	}
}
