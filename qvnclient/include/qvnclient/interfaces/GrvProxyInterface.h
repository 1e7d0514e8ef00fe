// GrvProxyInterface: the client's handle on one read-version proxy, read from the client database
// information. Only the process id, the provisional flag and the first stream travel; the other
// streams are registered together with it and derived from its endpoint on read.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "flow/net/Network.h"
#include "flow/util/Optional.h"
#include "flow/util/UID.h"
#include "qvnclient/interfaces/GlobalConfigRefresh.h"
#include "qvnclient/interfaces/HealthMetrics.h"
#include "qvnclient/interfaces/ReadVersionMessages.h"
#include "qvnclient/types/Key.h"
#include "qvnrpc/rpc/RequestStream.h"
#include "qvnrpc/transport/FlowTransport.h"

struct GrvProxyInterface {
	Optional<Key> processId;
	// Of a provisional generation: handed only to callers that accept such proxies.
	bool provisional = false;
	// Index 0; the indices of the others follow their declaration.
	RequestStream<GetReadVersionRequest, true> getConsistentReadVersion;
	RequestStream<ReplyPromise<Void>> waitFailure;
	RequestStream<GetHealthMetricsRequest> getHealthMetrics;
	RequestStream<GlobalConfigRefreshRequest, true> refreshGlobalConfig;

	// The token of the first stream, registered first when it has none.
	UID id() const { return getConsistentReadVersion.getEndpoint().token; }
	std::string toString() const { return id().shortString(); }
	NetworkAddress address() const { return getConsistentReadVersion.getEndpoint().getPrimaryAddress(); }

	bool operator==(const GrvProxyInterface& other) const { return id() == other.id(); }
	bool operator!=(const GrvProxyInterface& other) const { return id() != other.id(); }

	// For a process that serves this interface: registers the streams together, in index order,
	// so that their tokens are the ones a reader derives.
	void initEndpoints() {
		FlowTransport::transport().addEndpoints({ getConsistentReadVersion.getReceiver(),
		                                          waitFailure.getReceiver(),
		                                          getHealthMetrics.getReceiver(),
		                                          refreshGlobalConfig.getReceiver() });
	}

	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, processId, provisional, getConsistentReadVersion);
		if constexpr (Ar::isDeserializing) {
			waitFailure = RequestStream<ReplyPromise<Void>>(getConsistentReadVersion.getAdjustedEndpoint(1));
			getHealthMetrics = RequestStream<GetHealthMetricsRequest>(getConsistentReadVersion.getAdjustedEndpoint(2));
			refreshGlobalConfig =
			    RequestStream<GlobalConfigRefreshRequest, true>(getConsistentReadVersion.getAdjustedEndpoint(3));
		}
	}
};
