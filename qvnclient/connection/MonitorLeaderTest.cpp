// Leader monitoring by example: the leader choice as a table, the coordinator handles of a
// connection string, one nominee monitor against a scripted local coordinator, and whole
// generations against a coordinator served in this process that answers per cluster key (so that
// forwards between strings naming the same address can be followed).
#include "qvnclient/connection/MonitorLeader.h"

#include <string>
#include <vector>

#include "flow/actor/ErrorCodeOf.h"
#include "flow/actor/GenericActors.h"
#include "flow/actor/UnitTest.h"
#include "flow/trace/TraceEventCapture.h"
#include "qvnclient/connection/ClientCoordinators.h"
#include "qvnclient/connection/ClusterConnectionFile.h"
#include "qvnclient/connection/ClusterConnectionMemoryRecord.h"
#include "support/FakeCoordinator.h"
#include "support/LocalAddressScope.h"
#include "support/ScratchDirectory.h"
#include "support/TestTransport.h"
#include "support/WaitUntil.h"

namespace {

struct Nominee {
	uint64_t first;
	uint64_t second;
	bool forward;
};

std::vector<Optional<LeaderInfo>> slotsOf(const std::vector<Optional<Nominee>>& slots) {
	std::vector<Optional<LeaderInfo>> out;
	for (const Optional<Nominee>& slot : slots) {
		if (slot.present())
			out.push_back(LeaderInfo(UID(slot.get().first, slot.get().second), Value("x"_sr), slot.get().forward));
		else
			out.push_back(Optional<LeaderInfo>());
	}
	return out;
}

const std::string loopbackPort = "4711";
const NetworkAddress localCoordinator = NetworkAddress::parse("127.0.0.1:" + loopbackPort);
std::string at(const std::string& key) {
	return key + "@127.0.0.1:" + loopbackPort;
}
LeaderInfo leaderNamed(const std::string& serializedInfo) {
	return LeaderInfo(deterministicRandom()->randomUID(), Value(StringRef(serializedInfo)));
}
LeaderInfo forwardTo(const std::string& connectionString) {
	return LeaderInfo(deterministicRandom()->randomUID(), Value(StringRef(connectionString)), true);
}

} // namespace

TEST_CASE("/qvnclient/MonitorLeader/chooseLeader") {
	const Optional<Nominee> none;
	const Nominee a{ 1, 5, false }, b{ 2, 0, false }, forward1{ 9, 9, true }, forward2{ 3, 3, true };
	// The same masked id as `a`: only the top 7 bits differ.
	const Nominee aHigh{ 0xFE00000000000001, 5, false };
	struct Case {
		const char* name;
		std::vector<Optional<Nominee>> slots;
		bool chosen;
		UID maskedId;
		bool flag;
	};
	const std::vector<Case> cases = {
		{ "no nominee", { none, none, none }, false, UID(), false },
		{ "a forward wins over a majority", { a, a, forward1 }, true, UID(9, 9), true },
		{ "the first forward in slot order", { b, forward1, forward2 }, true, UID(9, 9), true },
		{ "two of five is no majority", { a, none, a, none, none }, true, UID(1, 5), false },
		{ "equal groups: the smaller id", { b, b, a, a }, true, UID(1, 5), false },
		{ "one each: the smaller id", { b, a }, true, UID(1, 5), false },
		{ "the longer run", { a, b, b }, true, UID(2, 0), true },
		{ "ids equal below the top 7 bits group", { b, aHigh, a }, true, UID(1, 5), true },
		{ "a single coordinator", { b }, true, UID(2, 0), true },
	};
	for (const Case& c : cases) {
		const Optional<std::pair<LeaderInfo, bool>> leader = chooseLeader(slotsOf(c.slots));
		ASSERT_EQ(leader.present(), c.chosen);
		if (!leader.present()) continue;
		const UID id = leader.get().first.changeID;
		ASSERT(UID(id.first() & leaderChangeIdMask, id.second()) == c.maskedId);
		ASSERT_EQ(leader.get().second, c.flag);
	}
	co_return Void();
}

TEST_CASE("/qvnclient/MonitorLeader/ClientCoordinators") {
	ensureTestTransport();
	const ClientCoordinators coordinators(
	    makeReference<ClusterConnectionMemoryRecord>(ClusterConnectionString("ab:1@host:1,1.1.1.1:2")));
	ASSERT(coordinators.clusterKeyText == "ab:1"_sr);
	ASSERT_EQ(coordinators.clientLeaderServers.size(), size_t(2));
	const ClientLeaderRegInterface& byName = coordinators.clientLeaderServers[0];
	const ClientLeaderRegInterface& byAddress = coordinators.clientLeaderServers[1];
	ASSERT(byName.coordinatorHostname.present());
	ASSERT_EQ(byName.addressText(), std::string("host:1"));
	ASSERT(!byAddress.coordinatorHostname.present());
	ASSERT_EQ(byAddress.addressText(), std::string("1.1.1.1:2"));
	ASSERT(byAddress.leaderStream.isRemote());
	ASSERT(coordinators.connectionRecord->getConnectionString().toString() == "ab:1@1.1.1.1:2,host:1");

	const std::vector<NetworkAddress> addresses = { NetworkAddress::parse("1.1.1.1:2"),
		                                            NetworkAddress::parse("1.1.1.1:3") };
	const ClientCoordinators fromAddresses("ab:1"_sr, addresses);
	ASSERT_EQ(fromAddresses.clientLeaderServers.size(), size_t(2));
	ASSERT(fromAddresses.connectionRecord->getConnectionString().toString() == "ab:1@1.1.1.1:2,1.1.1.1:3");
	ASSERT_EQ(errorCodeOf([&] { ClientCoordinators("ab:1"_sr, { addresses[0], addresses[0] }); }),
	          error_code_connection_string_invalid);
	co_return Void();
}

// One monitor against a local coordinator whose every request the test answers by hand.
TEST_CASE("/qvnclient/MonitorLeader/monitorNominee") {
	ensureTestTransport();
	const ClientLeaderRegInterface coordinator;
	FutureStream<GetLeaderRequest> requests = coordinator.leaderStream.getFuture();
	AsyncTrigger nomineeChange;
	Optional<LeaderInfo> slot;
	Future<Void> monitor = monitorNominee("ab:1"_sr, coordinator, &nomineeChange, &slot);
	const LeaderInfo a(UID(7, 7), Value("a"_sr));

	GetLeaderRequest request = co_await requests;
	ASSERT(request.clusterKey == "ab:1"_sr && request.knownChangeID == UID());
	Future<Void> changed = nomineeChange.onTrigger();
	request.reply.send(Optional<LeaderInfo>(a));
	request = co_await requests;
	ASSERT(changed.isReady() && slot.present() && slot.get() == a);
	ASSERT(request.knownChangeID == UID(7, 7));

	// The same change id with other contents is no change.
	changed = nomineeChange.onTrigger();
	request.reply.send(Optional<LeaderInfo>(LeaderInfo(UID(7, 7), Value("other"_sr), true)));
	request = co_await requests;
	ASSERT(!changed.isReady() && slot.get() == a);

	// Present to absent clears the slot.
	request.reply.send(Optional<LeaderInfo>());
	request = co_await requests;
	ASSERT(changed.isReady() && !slot.present() && request.knownChangeID == UID());

	// A lost reply endpoint is asked again after a short pause, with nothing changed.
	changed = nomineeChange.onTrigger();
	request.reply.sendError(broken_promise());
	request = co_await requests;
	ASSERT(!changed.isReady() && !slot.present() && request.knownChangeID == UID());

	// After a forward the coordinator is not asked again.
	const LeaderInfo forward(UID(8, 8), Value("cd:2@1.1.1.1:1"_sr), true);
	request.reply.send(Optional<LeaderInfo>(forward));
	co_await delay(0.05);
	ASSERT(changed.isReady() && slot.present() && slot.get() == forward);
	ASSERT(!requests.isReady() && !monitor.isReady());
	co_return Void();
}

// Straight to a leader: it is published, and a new leader replaces it; nothing is written back.
TEST_CASE("/qvnclient/MonitorLeader/generations/direct") {
	ensureTestTransport();
	LocalAddressScope local(localCoordinator);
	TraceEventCapture capture;
	FakeCoordinator coordinator;
	coordinator.setNominee("a:1", leaderNamed("one"));
	Reference<IClusterConnectionRecord> record =
	    makeReference<ClusterConnectionMemoryRecord>(ClusterConnectionString(at("a:1")));
	auto serialized = makeReference<AsyncVar<Value>>();
	Future<Void> monitoring = monitorLeaderInternal(record, serialized);
	co_await waitUntil([&] { return serialized->get() == "one"_sr; });
	coordinator.setNominee("a:1", leaderNamed("two"));
	co_await waitUntil([&] { return serialized->get() == "two"_sr; });
	ASSERT(capture.eventsOfType("IncorrectClusterFileContentsAtConnection").empty());
	ASSERT(record->getConnectionString().toString() == at("a:1"));
	ASSERT(!capture.eventsOfType("MonitorLeaderChange").empty());
	co_return Void();
}

// Two forwards before any leader: the cluster file is rewritten with the last string once a leader
// is reached through it, traced once; a later forward rewrites it without that trace.
TEST_CASE("/qvnclient/MonitorLeader/generations/forwards") {
	ensureTestTransport();
	LocalAddressScope local(localCoordinator);
	TraceEventCapture capture;
	ScratchDirectory scratch;
	const std::string path = scratch / "qvn.cluster";
	{
		auto writer = makeReference<ClusterConnectionFile>(path, ClusterConnectionString(at("a:1")));
		ASSERT(co_await writer->persist());
	}
	Reference<IClusterConnectionRecord> record = makeReference<ClusterConnectionFile>(path);
	FakeCoordinator coordinator;
	coordinator.setNominee("a:1", forwardTo(at("b:2")));
	coordinator.setNominee("b:2", forwardTo(at("c:3")));
	coordinator.setNominee("c:3", leaderNamed("three"));
	auto serialized = makeReference<AsyncVar<Value>>();
	Future<Void> monitoring = monitorLeaderInternal(record, serialized);
	co_await waitUntil([&] { return serialized->get() == "three"_sr; });

	ASSERT_EQ(scratch.read("qvn.cluster"), std::string(ClusterConnectionFile::header) + at("c:3") + "\n");
	const auto forwarding = capture.eventsOfType("MonitorLeaderForwarding");
	ASSERT_EQ(forwarding.size(), size_t(2));
	ASSERT_EQ(TraceEventCapture::field(forwarding[1], "OldConnStr"), at("b:2"));
	ASSERT_EQ(TraceEventCapture::field(forwarding[1], "NewConnStr"), at("c:3"));
	const auto atConnection = capture.eventsOfType("IncorrectClusterFileContentsAtConnection");
	ASSERT_EQ(atConnection.size(), size_t(1));
	ASSERT_EQ(TraceEventCapture::field(atConnection[0], "StoredConnectionString"), at("a:1"));
	ASSERT_EQ(TraceEventCapture::field(atConnection[0], "CurrentConnectionString"), at("c:3"));

	coordinator.setNominee("d:4", leaderNamed("four"));
	coordinator.setNominee("c:3", forwardTo(at("d:4")));
	co_await waitUntil([&] { return serialized->get() == "four"_sr; });
	ASSERT_EQ(scratch.read("qvn.cluster"), std::string(ClusterConnectionFile::header) + at("d:4") + "\n");
	ASSERT_EQ(capture.eventsOfType("IncorrectClusterFileContentsAtConnection").size(), size_t(1));
	co_return Void();
}

TEST_CASE("/qvnclient/MonitorLeader/generations/badForward") {
	ensureTestTransport();
	LocalAddressScope local(localCoordinator);
	FakeCoordinator coordinator;
	coordinator.setNominee("a:1", forwardTo("not a connection string"));
	auto serialized = makeReference<AsyncVar<Value>>();
	Future<Void> monitoring = monitorLeaderInternal(
	    makeReference<ClusterConnectionMemoryRecord>(ClusterConnectionString(at("a:1"))), serialized);
	ErrorOr<Void> ended = co_await errorOr(monitoring);
	ASSERT(ended.isError() && ended.getError().code() == error_code_connection_string_invalid);
	co_return Void();
}
