// Database creation: opens tracing on first use, starts the client-information monitor for the
// record, builds the context and writes "ConnectToDatabase".
#include "flow/actor/Assert.h"
#include "flow/net/Network.h"
#include "flow/trace/Trace.h"
#include "qvnclient/connection/ClusterConnectionFile.h"
#include "qvnclient/connection/ClusterConnectionMemoryRecord.h"
#include "qvnclient/connection/MonitorProxies.h"
#include "qvnclient/database/Database.h"
#include "qvnclient/database/NetworkOptions.h"
#include "qvnclient/database/NetworkSetup.h"

Database createDatabaseFromRecord(Reference<IClusterConnectionRecord> record, int apiVersion, IsInternal internal,
                                  const LocalityData& clientLocality, DatabaseContext* preallocated) {
	if (!g_network) throw network_not_setup();
	ASSERT(TraceEvent::isNetworkThread());
	if (!TraceEvent::isNetworkThread()) throw internal_error();
	startClientTracing(record, apiVersion);
	g_network->initTLS(INetwork::ETLSInitState::CONFIG);

	auto clientInfo = makeReference<AsyncVar<ClientDBInfo>>();
	auto coordinator = makeReference<AsyncVar<Optional<ClientLeaderRegInterface>>>();
	auto connectionRecord = makeReference<AsyncVar<Reference<IClusterConnectionRecord>>>(record);
	ASSERT(networkOptions.traceLogGroup.size() < (size_t(1) << 31));
	Future<Void> monitor = monitorProxies(connectionRecord, clientInfo, coordinator, networkOptions.supportedVersions,
	                                      Key(StringRef(networkOptions.traceLogGroup)), internal);
	auto build = [&](void* at) {
		return new (at) DatabaseContext(connectionRecord, clientInfo, coordinator, monitor, TaskPriority::DefaultEndpoint,
		                                clientLocality, EnableLocalityLoadBalance::True, LockAware::False, internal,
		                                apiVersion, IsSwitchable::True, Optional<Standalone<StringRef>>());
	};
	DatabaseContext* cx = preallocated ? build(preallocated) : build(::operator new(sizeof(DatabaseContext)));
	Database db(cx);

	ImageLocation image = getImageLocation();
	TraceEvent("ConnectToDatabase", cx->dbId)
	    .detail("Version", clientVersionString())
	    .detail("ClusterFile", record ? record->toString() : std::string("None"))
	    .detail("ConnectionString", record ? record->getConnectionString().toString() : std::string("None"))
	    .detail("ClientLibrary", image.path)
	    .detail("Primary", networkOptions.primaryClient ? 1 : 0)
	    .detail("Internal", internal ? 1 : 0)
	    .keepAsLatest(cx->connectToDatabaseEventHolder->key());
	return db;
}

Database createDatabaseFromClusterFile(const std::string& clusterFile, int apiVersion, IsInternal internal,
                                       const LocalityData& clientLocality) {
	Reference<IClusterConnectionRecord> record = openClusterConnectionFile(clusterFile);
	return createDatabaseFromRecord(record, apiVersion, internal, clientLocality);
}

Database createDatabaseFromConnectionString(const std::string& connectionString,
                                            Optional<Standalone<StringRef>> defaultTenant) {
	Reference<IClusterConnectionRecord> record(new ClusterConnectionMemoryRecord(ClusterConnectionString(connectionString)));
	Database db = createDatabaseFromRecord(record, 730, IsInternal::True, LocalityData());
	db->defaultTenant = defaultTenant;
	return db;
}
