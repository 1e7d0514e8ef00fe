// The storage reads of a transaction through the replica load balancer: LocationInfo, the servers
// of one cached shard as the location cache hands them out, and the point-read, key-selector and
// watch instances with the parameters each is sent with. Point reads and key selectors use the
// database's queue model only when locality-aware balancing is on (and so may be copied to a
// paired testing storage server); watches never get one. A reply that says its range is held by
// a storage cache fires the database's cache-update trigger.
#pragma once

#include <vector>

#include "flow/actor/AsyncVar.h"
#include "flow/actor/Future.h"
#include "flow/actor/GenericActors.h"
#include "flow/util/Reference.h"
#include "qvnclient/interfaces/StorageReadMessages.h"
#include "qvnclient/interfaces/StorageServerInterface.h"
#include "qvnclient/types/TSSComparison.h"
#include "qvnclient/types/TSSMetrics.h"
#include "qvnrpc/loadbalance/LoadBalance.h"

class LocationInfo : public MultiInterface<ReferencedInterface<StorageServerInterface>> {
public:
	explicit LocationInfo(std::vector<Reference<ReferencedInterface<StorageServerInterface>>> servers,
	                      bool includesCacheServers = false)
	    : MultiInterface<ReferencedInterface<StorageServerInterface>>(std::move(servers)),
	      includesCacheServers(includesCacheServers) {}

	// The shard's storage-cache servers were merged into the alternatives.
	bool includesCacheServers;
};

// The balancer for a storage request at the database level: when the alternatives do not already
// include the cache servers, a reply flagged as served from a storage cache fires
// `cacheUpdate` (when given) so that the database refreshes its cache information.
template <class Request>
Future<ReplyOf<Request>> loadBalanceStorage(Reference<LocationInfo> alternatives,
                                            RequestStream<Request, true> StorageServerInterface::*channel,
                                            Request request, TaskPriority taskID, AtMostOnce atMostOnce,
                                            QueueModel* model, AsyncTrigger* cacheUpdate) {
	using Reply = ReplyOf<Request>;
	Reference<MultiInterface<ReferencedInterface<StorageServerInterface>>> servers = alternatives;
	Future<Reply> reply = loadBalance(servers, channel, std::move(request), taskID, atMostOnce, model);
	if (!alternatives || alternatives->includesCacheServers || !cacheUpdate) return reply;
	return map(reply, [cacheUpdate](const Reply& r) {
		if (r.serverFlag) cacheUpdate->trigger();
		return r;
	});
}

// `model` is the database's queue model when it balances by locality, else null.
inline Future<GetValueReply> readValueBalanced(Reference<LocationInfo> locations, GetValueRequest request,
                                               QueueModel* model, AsyncTrigger* cacheUpdate = nullptr) {
	return loadBalanceStorage(std::move(locations), &StorageServerInterface::getValue, std::move(request),
	                          TaskPriority::DefaultPromiseEndpoint, AtMostOnce::False, model, cacheUpdate);
}

inline Future<GetKeyReply> readKeyBalanced(Reference<LocationInfo> locations, GetKeyRequest request, QueueModel* model,
                                           AsyncTrigger* cacheUpdate = nullptr) {
	return loadBalanceStorage(std::move(locations), &StorageServerInterface::getKey, std::move(request),
	                          TaskPriority::DefaultPromiseEndpoint, AtMostOnce::False, model, cacheUpdate);
}

// Watches are never ranked by load, hedged or copied to a testing storage server.
inline Future<WatchValueReply> watchValueBalanced(Reference<LocationInfo> locations, WatchValueRequest request,
                                                  AsyncTrigger* cacheUpdate = nullptr) {
	return loadBalanceStorage(std::move(locations), &StorageServerInterface::watchValue, std::move(request),
	                          TaskPriority::DefaultPromiseEndpoint, AtMostOnce::False, nullptr, cacheUpdate);
}
