#include "qvnclient/interfaces/CommitProxyInterface.h"

#include "qvnrpc/transport/FlowTransport.h"

void CommitProxyInterface::initEndpoints() {
	FlowTransport::transport().addEndpoints({ commit.getReceiver(),
	                                          getConsistentReadVersion.getReceiver(),
	                                          getKeyServersLocations.getReceiver(),
	                                          getStorageServerRejoinInfo.getReceiver(),
	                                          waitFailure.getReceiver(),
	                                          txnState.getReceiver(),
	                                          getHealthMetrics.getReceiver(),
	                                          proxySnapReq.getReceiver(),
	                                          exclusionSafetyCheckReq.getReceiver(),
	                                          getDDMetrics.getReceiver(),
	                                          expireIdempotencyId.getReceiver(),
	                                          getTenantId.getReceiver(),
	                                          getBlobGranuleLocations.getReceiver() });
}

namespace {

template <class Stream>
void bindAt(Stream& stream, const RequestStream<CommitTransactionRequest, true>& commit, uint32_t index) {
	stream = Stream(commit.getAdjustedEndpoint(index));
}

} // namespace

void CommitProxyInterface::deriveStreams() {
	bindAt(getConsistentReadVersion, commit, 1);
	bindAt(getKeyServersLocations, commit, 2);
	bindAt(getStorageServerRejoinInfo, commit, 3);
	bindAt(waitFailure, commit, 4);
	bindAt(txnState, commit, 5);
	bindAt(getHealthMetrics, commit, 6);
	bindAt(proxySnapReq, commit, 7);
	bindAt(exclusionSafetyCheckReq, commit, 8);
	bindAt(getDDMetrics, commit, 9);
	bindAt(expireIdempotencyId, commit, 10);
	bindAt(getTenantId, commit, 11);
	bindAt(getBlobGranuleLocations, commit, 12);
}
