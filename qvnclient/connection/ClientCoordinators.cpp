// Building the coordinator handles of a connection string.
#include "qvnclient/connection/ClientCoordinators.h"

#include "qvnclient/connection/ClusterConnectionMemoryRecord.h"

std::vector<ClientLeaderRegInterface> coordinatorHandles(const ClusterConnectionString& connectionString) {
	std::vector<ClientLeaderRegInterface> handles;
	handles.reserve(connectionString.getNumberOfCoordinators());
	for (const Hostname& hostname : connectionString.hostnames)
		handles.emplace_back(hostname);
	for (const NetworkAddress& address : connectionString.coords)
		handles.emplace_back(address);
	return handles;
}

ClientCoordinators::ClientCoordinators(Reference<IClusterConnectionRecord> record) : connectionRecord(record) {
	const ClusterConnectionString connectionString = record->getConnectionString();
	clusterKeyText = connectionString.getClusterKey();
	clientLeaderServers = coordinatorHandles(connectionString);
}

ClientCoordinators::ClientCoordinators(Key clusterKey, const std::vector<NetworkAddress>& coordinators)
    : clusterKeyText(clusterKey) {
	for (const NetworkAddress& address : coordinators)
		clientLeaderServers.emplace_back(address);
	connectionRecord = makeReference<ClusterConnectionMemoryRecord>(ClusterConnectionString(coordinators, clusterKey));
}
