// The coordinator handle's constructors and its text form.
#include "qvnclient/interfaces/ClientLeaderRegInterface.h"

#include "qvnrpc/rpc/HostnameRequests.h"

ClientLeaderRegInterface::ClientLeaderRegInterface(const NetworkAddress& remote)
    : leaderStream(wellKnownEndpointAt(remote, WLTOKEN_LEADER)),
      descriptorCheckStream(wellKnownEndpointAt(remote, WLTOKEN_DESCRIPTOR_CHECK)) {}

ClientLeaderRegInterface::ClientLeaderRegInterface(Hostname hostname) : coordinatorHostname(std::move(hostname)) {}

ClientLeaderRegInterface ClientLeaderRegInterface::serving() {
	ClientLeaderRegInterface local;
	local.leaderStream.makeWellKnownEndpoint(WLTOKEN_LEADER, TaskPriority::Coordination);
	local.descriptorCheckStream.makeWellKnownEndpoint(WLTOKEN_DESCRIPTOR_CHECK, TaskPriority::Coordination);
	return local;
}

std::string ClientLeaderRegInterface::addressText() const {
	if (coordinatorHostname.present()) return coordinatorHostname.get().toString();
	return leaderStream.getEndpoint().getPrimaryAddress().toString();
}
