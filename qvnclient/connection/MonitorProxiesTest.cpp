// Client-information monitoring by example: the proxy cap as a table, and whole generations
// against a coordinator served in this process that answers per cluster key: publication, a
// forward written back into the cluster file, the turn over failing coordinators with its pause,
// and a string edited into the file taken up once nobody answers.
#include "qvnclient/connection/MonitorProxies.h"

#include <string>
#include <vector>

#include "flow/actor/GenericActors.h"
#include "flow/actor/UnitTest.h"
#include "flow/trace/TraceEventCapture.h"
#include "qvnclient/connection/ClusterConnectionFile.h"
#include "qvnclient/connection/ClusterConnectionMemoryRecord.h"
#include "qvnclient/knobs/KnobCollections.h"
#include "support/FakeCoordinator.h"
#include "support/FixedResolver.h"
#include "support/LocalAddressScope.h"
#include "support/ScratchDirectory.h"
#include "support/TestTransport.h"
#include "support/WaitUntil.h"

namespace {

class ScopedReconnectionDelay : NonCopyable {
public:
	explicit ScopedReconnectionDelay(double seconds) : saved(knobs().COORDINATOR_RECONNECTION_DELAY) {
		knobs().COORDINATOR_RECONNECTION_DELAY = seconds;
	}
	~ScopedReconnectionDelay() { knobs().COORDINATOR_RECONNECTION_DELAY = saved; }

private:
	static ClientKnobs& knobs() { return const_cast<ClientKnobs&>(*CLIENT_KNOBS); }
	double saved;
};

const std::string loopbackPort = "4712";
const NetworkAddress localCoordinator = NetworkAddress::parse("127.0.0.1:" + loopbackPort);
std::string at(const std::string& key) {
	return key + "@127.0.0.1:" + loopbackPort;
}

ClientDBInfo infoWithId(UID id) {
	ClientDBInfo info;
	info.id = id;
	return info;
}
ClientDBInfo forwardTo(const std::string& connectionString) {
	ClientDBInfo info;
	info.id = deterministicRandom()->randomUID();
	info.forward = Value(StringRef(connectionString));
	return info;
}

std::vector<UID> idsOf(const auto& proxies) {
	std::vector<UID> ids;
	for (const auto& proxy : proxies)
		ids.push_back(proxy.id());
	return ids;
}

// The variables a database hands the monitor.
struct MonitorVariables {
	Reference<AsyncVar<Reference<IClusterConnectionRecord>>> connRecord;
	Reference<AsyncVar<ClientDBInfo>> clientInfo = makeReference<AsyncVar<ClientDBInfo>>();
	Reference<AsyncVar<Optional<ClientLeaderRegInterface>>> coordinator =
	    makeReference<AsyncVar<Optional<ClientLeaderRegInterface>>>();

	explicit MonitorVariables(Reference<IClusterConnectionRecord> record)
	    : connRecord(makeReference<AsyncVar<Reference<IClusterConnectionRecord>>>(record)) {}

	Future<Void> start() {
		return monitorProxies(connRecord, clientInfo, coordinator, makeReference<SupportedVersionsHolder>(),
		                      "group"_sr, IsInternal::False);
	}
};

} // namespace

TEST_CASE("/qvnclient/MonitorProxies/traceProxyChanges") {
	ensureTestTransport();
	TraceEventCapture capture;
	std::vector<CommitProxyInterface> commitProxies(8);
	std::vector<GrvProxyInterface> grvProxies(4);
	std::vector<UID> lastCommitIds, lastGrvIds;
	std::vector<CommitProxyInterface> lastCommitSubset;
	std::vector<GrvProxyInterface> lastGrvSubset;
	auto capped = [&](std::vector<CommitProxyInterface> commit, std::vector<GrvProxyInterface> grv) {
		ClientDBInfo info;
		info.commitProxies = std::move(commit);
		info.grvProxies = std::move(grv);
		traceProxyChanges(info, lastCommitIds, lastCommitSubset, lastGrvIds, lastGrvSubset);
		return info;
	};

	const ClientDBInfo first = capped(commitProxies, grvProxies);
	ASSERT_EQ(first.commitProxies.size(), size_t(5));
	ASSERT_EQ(first.grvProxies.size(), size_t(3));
	ASSERT(first.firstCommitProxy.present() && first.firstCommitProxy.get().id() == commitProxies[0].id());
	for (const UID& id : idsOf(first.commitProxies))
		ASSERT(std::count(lastCommitIds.begin(), lastCommitIds.end(), id) == 1);
	ASSERT_EQ(capture.eventsOfType("ConnectedCommitProxy").size(), size_t(5));
	ASSERT_EQ(capture.eventsOfType("ConnectedGrvProxy").size(), size_t(3));

	// The same lists keep the subsets and trace nothing.
	const ClientDBInfo again = capped(commitProxies, grvProxies);
	ASSERT(idsOf(again.commitProxies) == idsOf(first.commitProxies));
	ASSERT(idsOf(again.grvProxies) == idsOf(first.grvProxies));
	ASSERT_EQ(capture.eventsOfType("ConnectedCommitProxy").size(), size_t(5));

	// Another order is another list: both caps draw again.
	std::reverse(commitProxies.begin(), commitProxies.end());
	std::reverse(grvProxies.begin(), grvProxies.end());
	const ClientDBInfo reordered = capped(commitProxies, grvProxies);
	ASSERT(reordered.firstCommitProxy.get().id() == commitProxies[0].id());
	ASSERT_EQ(capture.eventsOfType("ConnectedCommitProxy").size(), size_t(10));
	ASSERT_EQ(capture.eventsOfType("ConnectedGrvProxy").size(), size_t(6));

	// At the limits nothing is cut and firstCommitProxy stays as it came.
	const ClientDBInfo atLimit = capped(std::vector<CommitProxyInterface>(5), std::vector<GrvProxyInterface>(3));
	ASSERT(atLimit.commitProxies.size() == 5 && atLimit.grvProxies.size() == 3 && !atLimit.firstCommitProxy.present());
	ASSERT_EQ(capture.eventsOfType("ConnectedCommitProxy").size(), size_t(10));
	co_return Void();
}

// Published on every reply, and the same coordinator asked again with the id just published.
TEST_CASE("/qvnclient/MonitorProxies/publishes") {
	ensureTestTransport();
	LocalAddressScope local(localCoordinator);
	FakeCoordinator coordinator;
	coordinator.setClientInfo("a:1", infoWithId(UID(1, 1)));
	MonitorVariables vars(makeReference<ClusterConnectionMemoryRecord>(ClusterConnectionString(at("a:1"))));
	Future<Void> monitoring = vars.start();
	co_await waitUntil([&] { return vars.clientInfo->get().id == UID(1, 1); });
	ASSERT(vars.coordinator->get().present() && vars.coordinator->get().get().addressText() == "127.0.0.1:" + loopbackPort);
	co_await waitUntil([&] { return coordinator.clientInfoRequests.size() == 2; });
	const OpenDatabaseCoordRequest& second = coordinator.clientInfoRequests[1];
	ASSERT(second.knownInfoId == UID(1, 1) && second.clusterKey == "a:1"_sr && second.logGroup == "group"_sr);
	ASSERT(second.coordinatorAddresses.size() == 1 && second.reportedTexts.empty() && !second.internal);

	// A change of the record starts over on the new one.
	coordinator.setClientInfo("b:2", infoWithId(UID(2, 2)));
	vars.connRecord->set(makeReference<ClusterConnectionMemoryRecord>(ClusterConnectionString(at("b:2"))));
	co_await waitUntil([&] { return vars.clientInfo->get().id == UID(2, 2); });
	co_return Void();
}

// A forward is followed without publishing it; the file takes the forwarded string once a reply
// comes through it, traced once.
TEST_CASE("/qvnclient/MonitorProxies/forward") {
	ensureTestTransport();
	LocalAddressScope local(localCoordinator);
	TraceEventCapture capture;
	ScratchDirectory scratch;
	Reference<IClusterConnectionRecord> record =
	    makeReference<ClusterConnectionFile>(scratch / "qvn.cluster", ClusterConnectionString(at("a:1")));
	ASSERT(co_await record->persist());
	FakeCoordinator coordinator;
	coordinator.setClientInfo("a:1", forwardTo(at("b:2")));
	coordinator.setClientInfo("b:2", infoWithId(UID(2, 2)));
	MonitorVariables vars(record);
	Future<Void> published = vars.clientInfo->onChange();
	Future<Void> monitoring = vars.start();
	co_await waitUntil([&] { return vars.clientInfo->get().id == UID(2, 2); });
	ASSERT(published.isReady());
	ASSERT_EQ(scratch.read("qvn.cluster"), std::string(ClusterConnectionFile::header) + at("b:2") + "\n");
	ASSERT_EQ(capture.eventsOfType("MonitorProxiesForwarding").size(), size_t(1));
	ASSERT_EQ(capture.eventsOfType("IncorrectClusterFileContentsAtConnection").size(), size_t(1));
	co_return Void();
}

TEST_CASE("/qvnclient/MonitorProxies/badForward") {
	ensureTestTransport();
	LocalAddressScope local(localCoordinator);
	FakeCoordinator coordinator;
	coordinator.setClientInfo("a:1", forwardTo("not a connection string"));
	MonitorVariables vars(makeReference<ClusterConnectionMemoryRecord>(ClusterConnectionString(at("a:1"))));
	ErrorOr<Void> ended = co_await errorOr(vars.start());
	ASSERT(ended.isError() && ended.getError().code() == error_code_connection_string_invalid);
	co_return Void();
}

// Two coordinators, one named by a host that does not resolve. The address answers after at most
// one failure (no pause before the turn wraps); once it fails too, the host is tried at once and
// the turn's pause follows: with a pause this long, nothing more is asked.
TEST_CASE("/qvnclient/MonitorProxies/turn") {
	ensureTestTransport();
	LocalAddressScope local(localCoordinator);
	FixedResolver resolver;
	ResolverScope resolving(&resolver);
	ScopedReconnectionDelay pause(1000);
	TraceEventCapture capture;
	FakeCoordinator coordinator;
	coordinator.setClientInfo("a:1", infoWithId(UID(1, 1)));
	MonitorVariables vars(makeReference<ClusterConnectionMemoryRecord>(
	    ClusterConnectionString("a:1@127.0.0.1:" + loopbackPort + ",unresolved.test:1")));
	Future<Void> monitoring = vars.start();
	co_await waitUntil([&] { return vars.clientInfo->get().id == UID(1, 1); });
	const size_t failedBefore = capture.eventsOfType("MonitorProxiesConnectFailed").size();
	ASSERT(failedBefore <= 1);

	coordinator.setClientInfo("a:1", ErrorOr<ClientDBInfo>(failed_to_progress()));
	co_await waitUntil([&] { return capture.eventsOfType("MonitorProxiesConnectFailed").size() == failedBefore + 2; });
	co_await delay(0.1);
	const auto failed = capture.eventsOfType("MonitorProxiesConnectFailed");
	ASSERT_EQ(failed.size(), failedBefore + 2);
	ASSERT_EQ(TraceEventCapture::field(failed[failedBefore], "Error"), std::string("failed_to_progress"));
	ASSERT_EQ(TraceEventCapture::field(failed[failedBefore + 1], "Coordinator"), std::string("unresolved.test:1"));
	ASSERT_EQ(TraceEventCapture::field(failed[failedBefore + 1], "Error"), std::string("lookup_failed"));
	co_return Void();
}

// A string edited into the cluster file: while coordinators answer, requests only report it; after
// a turn in which nobody answered, it is taken up.
TEST_CASE("/qvnclient/MonitorProxies/editedFile") {
	ensureTestTransport();
	LocalAddressScope local(localCoordinator);
	ScopedReconnectionDelay pause(0.01);
	TraceEventCapture capture;
	ScratchDirectory scratch;
	const std::string path = scratch / "qvn.cluster";
	Reference<IClusterConnectionRecord> record =
	    makeReference<ClusterConnectionFile>(path, ClusterConnectionString(at("a:1")));
	ASSERT(co_await record->persist());
	FakeCoordinator coordinator;
	coordinator.setClientInfo("a:1", infoWithId(UID(1, 1)));
	coordinator.setClientInfo("b:2", infoWithId(UID(2, 2)));
	MonitorVariables vars(record);
	Future<Void> monitoring = vars.start();
	co_await waitUntil([&] { return vars.clientInfo->get().id == UID(1, 1); });

	{
		auto editor = makeReference<ClusterConnectionFile>(path, ClusterConnectionString(at("b:2")));
		ASSERT(co_await editor->persist());
	}
	coordinator.setClientInfo("a:1", infoWithId(UID(1, 2)));
	co_await waitUntil([&] { return coordinator.clientInfoRequests.back().knownInfoId == UID(1, 2); });
	const OpenDatabaseCoordRequest& reporting = coordinator.clientInfoRequests.back();
	ASSERT(reporting.reportedTexts.size() == 1 && reporting.reportedTexts[0] == "incorrect_cluster_file_contents"_sr);
	const auto incorrect = capture.eventsOfType("IncorrectClusterFileContents");
	ASSERT(!incorrect.empty() && TraceEventCapture::field(incorrect[0], "Severity") == "20");
	ASSERT(record->getConnectionString().toString() == at("a:1"));

	coordinator.setClientInfo("a:1", ErrorOr<ClientDBInfo>(failed_to_progress()));
	co_await waitUntil([&] { return vars.clientInfo->get().id == UID(2, 2); });
	ASSERT_EQ(capture.eventsOfType("UpdatingConnectionStringFromFile").size(), size_t(1));
	ASSERT(record->getConnectionString().toString() == at("b:2"));
	co_return Void();
}
