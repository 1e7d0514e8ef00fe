// CommitProxyInterface: the client's handle on one commit proxy, read from the client database
// information. Only the process id, the provisional flag and the commit stream travel; the twelve
// other streams sit at the commit endpoint's neighbours (by their index below) and are derived
// from it on read, so a serving process registers all thirteen together with initEndpoints().
#pragma once

#include <string>

#include "flow/net/Network.h"
#include "flow/util/Optional.h"
#include "flow/util/UID.h"
#include "flow/util/Void.h"
#include "qvnclient/interfaces/CommitTransaction.h"
#include "qvnclient/interfaces/DataDistributionMetrics.h"
#include "qvnclient/interfaces/HealthMetrics.h"
#include "qvnclient/interfaces/KeyServerLocations.h"
#include "qvnclient/interfaces/ReadVersionMessages.h"
#include "qvnclient/interfaces/SnapshotAndExclusion.h"
#include "qvnclient/interfaces/StorageServerRejoin.h"
#include "qvnclient/interfaces/TenantIdAndBlobGranules.h"
#include "qvnclient/types/Key.h"
#include "qvnrpc/rpc/ReplyPromise.h"
#include "qvnrpc/rpc/RequestStream.h"

struct CommitProxyInterface {
	Optional<Key> processId;
	// Of a provisional generation: handed only to callers that accept such proxies.
	bool provisional = false;
	// Index 0, the one that travels; the indices of the others follow their declaration.
	RequestStream<CommitTransactionRequest, true> commit;
	RequestStream<GetReadVersionRequest, true> getConsistentReadVersion;
	RequestStream<GetKeyServerLocationsRequest, true> getKeyServersLocations;
	RequestStream<GetStorageServerRejoinInfoRequest> getStorageServerRejoinInfo;
	RequestStream<ReplyPromise<Void>> waitFailure;
	RequestStream<TxnStateRequest> txnState;
	RequestStream<GetHealthMetricsRequest> getHealthMetrics;
	RequestStream<ProxySnapRequest> proxySnapReq;
	RequestStream<ExclusionSafetyCheckRequest> exclusionSafetyCheckReq;
	RequestStream<GetDDMetricsRequest> getDDMetrics;
	// One way: the request carries no reply promise.
	RequestStream<ExpireIdempotencyIdRequest, true> expireIdempotencyId;
	RequestStream<GetTenantIdRequest, true> getTenantId;
	RequestStream<GetBlobGranuleLocationsRequest, true> getBlobGranuleLocations;

	static constexpr int streamCount = 13;

	// The token of the commit stream, registered first when it has none.
	UID id() const { return commit.getEndpoint().token; }
	std::string toString() const { return id().shortString(); }
	NetworkAddress address() const { return commit.getEndpoint().getPrimaryAddress(); }

	bool operator==(const CommitProxyInterface& other) const { return id() == other.id(); }
	bool operator!=(const CommitProxyInterface& other) const { return id() != other.id(); }

	// For a process that serves this interface: registers the thirteen streams together, in index
	// order, so that their tokens are the ones a reader derives. None may be registered yet.
	void initEndpoints();

	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, processId, provisional, commit);
		if constexpr (Ar::isDeserializing) deriveStreams();
	}

private:
	// Re-creates streams 1 to 12 at the commit endpoint's neighbours (registering a local commit
	// stream first).
	void deriveStreams();
};
