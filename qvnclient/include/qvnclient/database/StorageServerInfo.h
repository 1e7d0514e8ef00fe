// The context's one record per storage server (StorageServerInfo, registered in its
// `server_interf` and shared by every cached location naming the server) and the cached location
// itself (LocationInfo: the servers of one shard, nearest first). The location cache builds both;
// the storage load balancer walks a LocationInfo's alternatives.
#pragma once

#include <vector>

#include "flow/util/Reference.h"
#include "qvnclient/interfaces/StorageServerInterface.h"
#include "qvnrpc/loadbalance/MultiInterface.h"
#include "qvnrpc/replication/LocalityData.h"

class DatabaseContext;

// 0 same zone (when zone comparison is on), 1 same data centre, 2 otherwise.
int8_t loadBalanceDistance(const LocalityData& client, const LocalityData& server);

struct StorageServerInfo final : ReferencedInterface<StorageServerInterface> {
	// Null once detached; does not keep the context alive.
	DatabaseContext* cx;

	// The registered record of the server: reused while its point-read endpoint is unchanged,
	// updated in place when only its endpoints changed, replaced when its locality changed.
	static Reference<StorageServerInfo> getInterface(DatabaseContext* cx, const StorageServerInterface& ssi,
	                                                 const LocalityData& clientLocality);

	void detachFromContext() { cx = nullptr; }
	// Erases its own registry entry, and only an entry that still points to it.
	~StorageServerInfo() override;

private:
	StorageServerInfo(DatabaseContext* cx, const StorageServerInterface& ssi, const LocalityData& clientLocality)
	  : ReferencedInterface<StorageServerInterface>(ssi, loadBalanceDistance(clientLocality, ssi.locality)), cx(cx) {}
};

// The servers of one cached shard; never changed once built.
struct LocationInfo final : MultiInterface<ReferencedInterface<StorageServerInterface>> {
	using Locations = MultiInterface<ReferencedInterface<StorageServerInterface>>;

	bool hasCaches = false;

	explicit LocationInfo(const std::vector<Reference<ReferencedInterface<StorageServerInterface>>>& servers,
	                      bool hasCaches = false)
	  : Locations(servers), hasCaches(hasCaches) {}
};
