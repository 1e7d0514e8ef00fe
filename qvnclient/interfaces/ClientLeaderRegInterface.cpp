// The coordinator handle's constructors, its text form and the description check.
#include "qvnclient/interfaces/ClientLeaderRegInterface.h"

#include "qvnrpc/rpc/HostnameRequests.h"

ClientLeaderRegInterface::ClientLeaderRegInterface(const NetworkAddress& remote)
    : leaderStream(wellKnownEndpointAt(remote, WLTOKEN_LEADER)),
      clientInfoStream(wellKnownEndpointAt(remote, WLTOKEN_CLIENT_INFO)),
      descriptorCheckStream(wellKnownEndpointAt(remote, WLTOKEN_DESCRIPTOR_CHECK)) {}

ClientLeaderRegInterface::ClientLeaderRegInterface(Hostname hostname) : coordinatorHostname(std::move(hostname)) {}

ClientLeaderRegInterface ClientLeaderRegInterface::serving() {
	ClientLeaderRegInterface local;
	local.leaderStream.makeWellKnownEndpoint(WLTOKEN_LEADER, TaskPriority::Coordination);
	local.clientInfoStream.makeWellKnownEndpoint(WLTOKEN_CLIENT_INFO, TaskPriority::Coordination);
	local.descriptorCheckStream.makeWellKnownEndpoint(WLTOKEN_DESCRIPTOR_CHECK, TaskPriority::Coordination);
	return local;
}

std::string ClientLeaderRegInterface::addressText() const {
	if (coordinatorHostname.present()) return coordinatorHostname.get().toString();
	return leaderStream.getEndpoint().getPrimaryAddress().toString();
}

Future<CheckDescriptorMutableReply> checkDescriptorMutable(const ClientLeaderRegInterface& coordinator) {
	if (coordinator.coordinatorHostname.present())
		return retryGetReplyFromHostname(CheckDescriptorMutableRequest(), coordinator.coordinatorHostname.get(),
		                                 WLTOKEN_DESCRIPTOR_CHECK, TaskPriority::DefaultPromiseEndpoint);
	return coordinator.descriptorCheckStream.getReply(CheckDescriptorMutableRequest());
}
