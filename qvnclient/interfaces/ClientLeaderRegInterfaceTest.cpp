// Coordinator handles and requests by example: the well-known endpoints of an address coordinator,
// the text forms, the reproducible shuffle, and the coordinator messages through the object form
// (their vtables, identifiers and absent-member readings).
#include "qvnclient/interfaces/ClientLeaderRegInterface.h"

#include <numeric>
#include <string>
#include <vector>

#include "flow/actor/DeterministicRandom.h"
#include "flow/actor/UnitTest.h"
#include "support/HandAssembledMessage.h"
#include "support/TestTransport.h"

TEST_CASE("/qvnclient/interfaces/ClientLeaderRegInterface/endpoints") {
	ensureTestTransport();
	const NetworkAddress address = NetworkAddress::parse("10.0.0.1:4500");
	const ClientLeaderRegInterface coordinator(address);
	const struct {
		Endpoint endpoint;
		uint32_t index;
	} streams[] = {{coordinator.leaderStream.getEndpoint(), 3},
	               {coordinator.clientInfoStream.getEndpoint(), 4},
	               {coordinator.descriptorCheckStream.getEndpoint(), 12}};
	for (const auto& stream : streams) {
		ASSERT(stream.endpoint.token == UID(0xFFFFFFFFFFFFFFFFULL, stream.index));
		ASSERT(stream.endpoint.getPrimaryAddress() == address);
		ASSERT(!stream.endpoint.addresses.secondaryAddress.present());
	}
	ASSERT(coordinator.leaderStream.isRemote() && coordinator.clientInfoStream.isRemote() &&
	       coordinator.descriptorCheckStream.isRemote());
	ASSERT(!coordinator.coordinatorHostname.present());

	const struct {
		ClientLeaderRegInterface coordinator;
		std::string text;
	} texts[] = {{ClientLeaderRegInterface(address), "10.0.0.1:4500"},
	             {ClientLeaderRegInterface(Hostname::parse("host:1")), "host:1"},
	             {ClientLeaderRegInterface(Hostname::parse("host:1:tls")), "host:1:tls"}};
	for (const auto& [named, text] : texts)
		ASSERT_EQ(named.addressText(), text);
	// A host-name coordinator's streams are local placeholders.
	ASSERT(!texts[1].coordinator.leaderStream.isRemote() && texts[1].coordinator.coordinatorHostname.present());
	co_return Void();
}

TEST_CASE("/qvnclient/interfaces/ClientLeaderRegInterface/shuffle") {
	for (int n : {0, 1, 3, 7}) {
		auto random = makeReference<DeterministicRandom>(uint32_t(1000 + n));
		auto replay = makeReference<DeterministicRandom>(uint32_t(1000 + n));
		std::vector<int> list(n);
		std::iota(list.begin(), list.end(), 0);
		std::vector<int> expected = list;
		shuffleCoordinators(list, *random);
		// The same seed gives the same order: one draw from [i, n) per entry, a swap when it moves.
		for (int i = 0; i < n; ++i) {
			const int j = replay->uniformInt(i, n);
			std::swap(expected[i], expected[j]);
		}
		ASSERT(list == expected);
		ASSERT_EQ(random->peekNext(), replay->peekNext());
		if (n == 1) ASSERT(list == std::vector<int>{0});
	}
	co_return Void();
}

TEST_CASE("/qvnclient/interfaces/ClientLeaderRegInterface/messages") {
	ensureTestTransport();
	GetLeaderRequest leader(Key("desc:id"_sr), UID(1, 2));
	Standalone<StringRef> bytes = objectBytes(leader);
	ASSERT_EQ(read_file_identifier(bytes.begin()), 214727u);
	ASSERT(messageTableVTable(bytes) == (std::vector<uint16_t>{10, 28, 20, 4, 24}));
	GetLeaderRequest leaderRead = objectRead<GetLeaderRequest>(bytes);
	ASSERT(leaderRead.clusterKey == leader.clusterKey && leaderRead.knownChangeID == UID(1, 2));
	ASSERT(leaderRead.reply.getRawEndpoint().token == leader.reply.getRawEndpoint().token);

	CheckDescriptorMutableRequest check;
	bytes = objectBytes(check);
	ASSERT_EQ(read_file_identifier(bytes.begin()), 214729u);
	ASSERT(objectRead<CheckDescriptorMutableRequest>(bytes).reply.getRawEndpoint().token ==
	       check.reply.getRawEndpoint().token);

	// Absent members read as their defaults, the reply as a fresh local promise.
	GetLeaderRequest leaderEmpty = objectRead<GetLeaderRequest>(emptyTableMessage(214727));
	ASSERT(leaderEmpty.clusterKey.empty() && !leaderEmpty.knownChangeID.isValid());
	ASSERT(!leaderEmpty.reply.getRawEndpoint().token.isValid() && leaderEmpty.reply.canBeSet());
	ASSERT(!objectRead<CheckDescriptorMutableRequest>(emptyTableMessage(214729)).reply.getRawEndpoint().token.isValid());

	// The reply: union tag 2 with the one-byte table under the composed identifier.
	using Reply = ErrorOr<EnsureTable<CheckDescriptorMutableReply>>;
	bytes = objectBytes(Reply(EnsureTable<CheckDescriptorMutableReply>(CheckDescriptorMutableReply(true))));
	ASSERT_EQ(read_file_identifier(bytes.begin()), 0x0276C76Bu);
	uint32_t root;
	std::memcpy(&root, bytes.begin(), 4);
	ASSERT_EQ(int(bytes[root + vtableAt(bytes, root)[2]]), 2);
	Reply reply = objectRead<Reply>(bytes);
	ASSERT(reply.present() && reply.get().asUnderlyingType().isMutable);
	co_return Void();
}
