// The served clients' summary as a table, and the path through the cluster controller: one
// publication per new id, and a forward passed on.
#include "qvnclient/connection/ServedClientData.h"

#include <string>
#include <vector>

#include "flow/actor/GenericActors.h"
#include "flow/actor/UnitTest.h"
#include "flow/trace/TraceEventCapture.h"
#include "support/FakeCoordinator.h"
#include "support/LocalAddressScope.h"
#include "support/TestTransport.h"
#include "support/WaitUntil.h"

namespace {

NetworkAddress clientAt(int i) {
	return NetworkAddress(IPAddress(0x0A000000 + uint32_t(i)), 4500, true, false);
}

Standalone<VectorRef<ClientVersionRecord>> versionsWithProtocols(const std::vector<std::string>& protocols) {
	Standalone<VectorRef<ClientVersionRecord>> versions;
	for (const std::string& protocol : protocols)
		versions.pushBackCopy(versions.arena(), ClientVersionRecord("7.1"_sr, "src"_sr, StringRef(protocol)));
	return versions;
}

Future<Void> countChanges(Reference<AsyncVar<CachedSerialization<ClientDBInfo>>> var, int* count) {
	while (true) {
		Future<Void> changed = var->onChange();
		co_await changed;
		++*count;
	}
}

} // namespace

TEST_CASE("/qvnclient/ServedClientData/makeOpenDatabaseRequest") {
	std::map<NetworkAddress, ClientStatusEntry> clients;
	// 25 clients reporting one text; in reverse so that the map's address order decides.
	for (int i = 24; i >= 0; --i) {
		ClientStatusEntry& entry = clients[clientAt(i)];
		entry.logGroup = "group"_sr;
		entry.reportedIssues.pushBackCopy(entry.reportedIssues.arena(), "issue"_sr);
		if (i == 0) entry.reportedVersions = versionsWithProtocols({ "ab", "b" });
		if (i == 1) entry.reportedVersions = versionsWithProtocols({ "b", "ba" });
	}
	const OpenDatabaseRequest request = makeOpenDatabaseRequest(clients);

	const ClientTally& issue = request.reportedTextTallies.at("issue"_sr);
	ASSERT_EQ(issue.count, 25);
	ASSERT_EQ(issue.examples.size(), size_t(20));
	for (int i = 0; i < 20; ++i)
		ASSERT(issue.examples.count({ clientAt(i), "group"_sr }));

	struct Count {
		std::string protocol;
		int count;
	};
	ASSERT_EQ(request.clientCount, 2);
	for (const Count& c : std::vector<Count>{ { "ab", 1 }, { "b", 2 }, { "ba", 1 } })
		ASSERT_EQ(request.versionTallies.at(Standalone<ClientVersionRecord>(ClientVersionRecord("7.1"_sr, "src"_sr, StringRef(c.protocol)))).count,
		          c.count);
	const ClientTally& unknown = request.versionTallies.at(Standalone<ClientVersionRecord>(ClientVersionRecord()));
	ASSERT_EQ(unknown.count, 23);
	ASSERT_EQ(unknown.examples.size(), size_t(20));
	// The greatest protocol of each client, bytewise with a shorter prefix first.
	ASSERT_EQ(request.maxProtocolTallies.size(), size_t(2));
	ASSERT_EQ(request.maxProtocolTallies.at("b"_sr).count, 1);
	ASSERT_EQ(request.maxProtocolTallies.at("ba"_sr).count, 1);
	co_return Void();
}

// The controller answers the same id twice: published once; a new id publishes again. A reply
// without proxies traces empty proxy addresses.
TEST_CASE("/qvnclient/ServedClientData/getClientInfoFromLeader") {
	ensureTestTransport();
	TraceEventCapture capture;
	ServedClientData served;
	auto decodedLeader = makeReference<AsyncVar<Optional<ClusterControllerClientInterface>>>();
	Future<Void> asking = getClientInfoFromLeader(decodedLeader, &served);
	const ClusterControllerClientInterface controller;
	FutureStream<OpenDatabaseRequest> requests = controller.clientInterface.openDatabase.getFuture();
	decodedLeader->set(controller);

	int published = 0;
	Future<Void> counting = countChanges(served.cachedClientInfo, &published);

	ClientDBInfo info;
	info.id = UID(5, 5);
	for (int i = 0; i < 2; ++i) {
		OpenDatabaseRequest request = co_await requests;
		request.reply.send(info);
	}
	info.id = UID(6, 6);
	OpenDatabaseRequest request = co_await requests;
	ASSERT(request.knownInfoId == UID(5, 5));
	request.reply.send(info);
	request = co_await requests;
	ASSERT(request.knownInfoId == UID(6, 6));
	ASSERT_EQ(published, 2);
	const auto replies = capture.eventsOfType("GetClientInfoFromLeaderGotClientInfo");
	ASSERT_EQ(replies.size(), size_t(3));
	ASSERT_EQ(TraceEventCapture::field(replies[0], "CommitProxy0"), std::string());
	ASSERT_EQ(TraceEventCapture::field(replies[2], "ClientID"), UID(6, 6).shortString());
	co_return Void();
}

// A chosen nominee that forwards: the served clients get a forwarding ClientDBInfo with a new id,
// the leader record the nominee, and the monitor ends.
TEST_CASE("/qvnclient/ServedClientData/forward") {
	ensureTestTransport();
	const NetworkAddress local = NetworkAddress::parse("127.0.0.1:4713");
	LocalAddressScope scope(local);
	FakeCoordinator coordinator;
	const LeaderInfo forward(UID(9, 9), Value("b:2@127.0.0.1:4713"_sr), true);
	coordinator.setNominee("a:1", forward);
	ServedClientData served;
	auto leaderRecord = makeReference<AsyncVar<Optional<LeaderInfo>>>();
	const std::vector<NetworkAddress> coordinators(1, local);
	co_await monitorLeaderAndGetClientInfo("a:1"_sr, std::vector<Hostname>(), coordinators, &served, leaderRecord);
	ASSERT(served.cachedClientInfo->get().read().forward.present());
	ASSERT(served.cachedClientInfo->get().read().forward.get() == "b:2@127.0.0.1:4713"_sr);
	ASSERT(served.cachedClientInfo->get().read().id.isValid());
	ASSERT(leaderRecord->get().present() && leaderRecord->get().get() == forward);
	co_return Void();
}
