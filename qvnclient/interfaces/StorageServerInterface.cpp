// Registration of a served interface's streams and the reader's re-creation of streams from the
// first one's endpoint.
#include "qvnclient/interfaces/StorageServerInterface.h"

#include <vector>

#include "flow/actor/Assert.h"
#include "flow/trace/Trace.h"
#include "flow/util/Format.h"

void StorageServerInterface::initEndpoints() {
	std::vector<std::pair<FlowReceiver*, TaskPriority>> streams;
	streams.reserve(streamCount);
	forEachStreamByIndex([&](int, auto& stream) {
		ASSERT(!stream.isRemote());
		streams.push_back(stream.getReceiver());
	});
	FlowTransport::transport().addEndpoints(streams);
}

Endpoint StorageServerInterface::wireEndpoint() const {
	const Endpoint& endpoint = getValue.getEndpoint(TaskPriority::DefaultEndpoint);
	UNSTOPPABLE_ASSERT(endpoint.getPrimaryAddress().isValid());
	return endpoint;
}

void StorageServerInterface::adoptFirstEndpoint(const Endpoint& received) {
	if (received.token.isValid()) {
		Endpoint endpoint = received;
		endpoint.choosePrimaryAddress();
		getValue = RequestStream<GetValueRequest, true>(endpoint);
	} else {
		// Nothing to refer to: this process's own fresh stream stands in, and the others become
		// its neighbours.
		getValue = RequestStream<GetValueRequest, true>();
	}
	const Endpoint base = getValue.getEndpoint(TaskPriority::DefaultEndpoint);
	forEachStreamByIndex([&](int index, auto& stream) {
		if (index == 0) return;
		stream = std::remove_reference_t<decltype(stream)>(base.getAdjustedEndpoint(uint32_t(index)));
	});
}

void StorageServerInterface::refuseOldObjectLayout(uint64_t version) {
	// Checked whatever the assertion switches say: the bytes come from a peer.
	TraceEvent(SevWarnAlways, "StorageServerInterfaceOldLayout")
	    .detail("Version", format("0x%016llx", (unsigned long long)version));
	UNSTOPPABLE_ASSERT(version >= smallEndpointsVersion);
	throw internal_error();
}
