// The endpoint table by example: growth and last-in first-out reuse of slots, removal that only
// a matching token and receiver can do, well-known slots, and the placement of an interface's
// streams; and the endpoints the transport hands out.
#include "qvnrpc/transport/EndpointTable.h"

#include "flow/actor/ErrorCodeOf.h"
#include "flow/trace/TraceEventCapture.h"
#include "flow/actor/UnitTest.h"
#include "qvnrpc/transport/Endpoint.h"
#include "qvnrpc/transport/FlowTransport.h"
#include "qvnrpc/transport/TransportData.h"
#include "support/TestTransport.h"

namespace {

class TestReceiver final : public FlowReceiver {
public:
	explicit TestReceiver(bool stream = false) : stream(stream) {}
	void receive(ObjectReader&) override {}
	bool isStream() const override { return stream; }
	bool isPublic() const override { return true; }

private:
	bool stream;
};

constexpr TaskPriority priority = TaskPriority::DefaultEndpoint;

UID insertFresh(EndpointTable& table, NetworkMessageReceiver* receiver) {
	UID token(0x1234'5678'9ABC'DEF0ULL, 0xAAAA'BBBB'0000'0000ULL);
	table.insert(receiver, token, priority);
	return token;
}

} // namespace

TEST_CASE("/qvnrpc/EndpointTable/growthAndReuse") {
	EndpointTable table(25);
	TestReceiver receiver;
	std::vector<UID> tokens;
	for (uint32_t slot = 25; slot <= 33; ++slot) {
		tokens.push_back(insertFresh(table, &receiver));
		ASSERT_EQ(tokenSlot(tokens.back()), slot);
		ASSERT_EQ(tokens.back().second() >> 32, 0xAAAABBBBULL);
	}
	ASSERT_EQ(table.size(), 128);
	ASSERT(table.get(tokens[0]) == &receiver);
	ASSERT(table.getPriority(tokens[0]) == priority);

	// Freed slots are reused last-in first-out.
	table.remove(tokens[30 - 25], &receiver);
	table.remove(tokens[27 - 25], &receiver);
	ASSERT(table.get(tokens[30 - 25]) == nullptr);
	ASSERT(table.getPriority(tokens[27 - 25]) == TaskPriority::UnknownEndpoint);
	ASSERT_EQ(tokenSlot(insertFresh(table, &receiver)), 27u);
	ASSERT_EQ(tokenSlot(insertFresh(table, &receiver)), 30u);

	// Only the right token and receiver free a slot; a repeated removal changes nothing.
	TestReceiver other;
	const UID wrongToken(tokens[1].first() ^ 2, tokens[1].second());
	table.remove(wrongToken, &receiver);
	table.remove(tokens[1], &other);
	ASSERT(table.get(tokens[1]) == &receiver);
	table.remove(tokens[1], &receiver);
	table.remove(tokens[1], &receiver);
	ASSERT_EQ(tokenSlot(insertFresh(table, &receiver)), 26u);
	ASSERT_EQ(tokenSlot(insertFresh(table, &receiver)), 34u);

	// A token whose slot lies beyond the table matches nothing.
	ASSERT(table.get(UID(1, 5000)) == nullptr);
	ASSERT(table.getPriority(UID(1, 5000)) == TaskPriority::UnknownEndpoint);
	co_return Void();
}

TEST_CASE("/qvnrpc/EndpointTable/wellKnown") {
	EndpointTable table(25);
	TestReceiver receiver(true);
	const UID token = wellKnownToken(WLTOKEN_FIRST_AVAILABLE);
	table.insertWellKnown(&receiver, token, TaskPriority::ReadSocket);
	ASSERT(table.get(token) == &receiver);
	ASSERT_EQ(errorCodeOf([&] { table.insertWellKnown(&receiver, token, TaskPriority::ReadSocket); }),
	          error_code_internal_error);
	ASSERT_EQ(errorCodeOf([&] { table.insertWellKnown(&receiver, wellKnownToken(25), TaskPriority::ReadSocket); }),
	          error_code_internal_error);

	// Removed: its lookup is reported and fails, while its priority stays.
	table.remove(token, nullptr);
	TraceEventCapture capture;
	ASSERT(table.get(token) == nullptr);
	ASSERT_EQ(capture.eventsOfType("WellKnownEndpointNotAdded").size(), size_t(1));
	ASSERT(table.getPriority(token) == TaskPriority::ReadSocket);
	// The first ordinary registration still goes past the reserved slots.
	ASSERT_EQ(tokenSlot(insertFresh(table, &receiver)), 25u);
	co_return Void();
}

TEST_CASE("/qvnrpc/EndpointTable/insertStreams") {
	ensureTestTransport();
	struct Case {
		std::vector<uint32_t> freed;
		uint32_t expectedStart;
		int expectedSize;
	};
	// Slots 25..127 in use, then some freed: a run of three is used in place, else three new
	// slots are added at the end.
	const Case cases[] = {
	    {{30, 31, 33}, 128, 131},
	    {{30, 31, 32}, 30, 128},
	    {{126, 127}, 126, 129},
	};
	for (const Case& c : cases) {
		EndpointTable table(25);
		TestReceiver filler;
		std::vector<UID> tokens;
		for (int slot = 25; slot < 128; ++slot)
			tokens.push_back(insertFresh(table, &filler));
		for (uint32_t slot : c.freed)
			table.remove(tokens[slot - 25], &filler);

		TestReceiver a(true), b(true), d(true);
		const NetworkAddressList local{NetworkAddress(IPAddress(0x0A000001), 4500), {}};
		table.insertStreams(local, {{&a, priority}, {&b, priority}, {&d, TaskPriority::ReadSocket}});
		ASSERT_EQ(table.size(), c.expectedSize);
		const TestReceiver* streams[] = {&a, &b, &d};
		for (uint32_t k = 0; k < 3; ++k) {
			const Endpoint& e = streams[k]->getRawEndpoint();
			ASSERT(streams[k]->isLocalEndpoint() && e.addresses == local);
			ASSERT_EQ(tokenSlot(e.token), c.expectedStart + k);
			ASSERT_EQ(e.token.first(), a.getRawEndpoint().token.first() + (uint64_t(k) << 32));
			ASSERT(isStreamToken(e.token));
			ASSERT(table.get(e.token) == streams[k]);
		}
		ASSERT(table.getPriority(d.getRawEndpoint().token) == TaskPriority::ReadSocket);
		// The streams leave the table before they go.
		for (const TestReceiver* s : streams)
			table.remove(s->getRawEndpoint().token, const_cast<TestReceiver*>(s));
	}
	co_return Void();
}

TEST_CASE("/qvnrpc/FlowTransport/endpoints") {
	ensureTestTransport();
	FlowTransport& transport = FlowTransport::transport();
	TestReceiver reply(false), stream(true);
	const Endpoint& replyEndpoint = reply.getEndpoint(TaskPriority::DefaultPromiseEndpoint);
	const Endpoint& streamEndpoint = stream.getEndpoint(TaskPriority::DefaultEndpoint);
	ASSERT(replyEndpoint.addresses == NetworkAddressList() && !isStreamToken(replyEndpoint.token));
	ASSERT(streamEndpoint.addresses == transport.getLocalAddresses() && isStreamToken(streamEndpoint.token));
	ASSERT(transport.state().endpoints.get(replyEndpoint.token) == &reply);
	ASSERT_EQ(errorCodeOf([&] { TestReceiver().getEndpoint(TaskPriority::UnknownEndpoint); }),
	          error_code_internal_error);

	// A TLS primary with a plain secondary suits a plain-only process the other way round.
	const NetworkAddress tls(IPAddress(0x0A000002), 4500, true, true);
	const NetworkAddress plain(IPAddress(0x0A000002), 4501);
	Endpoint e(NetworkAddressList{tls, plain}, UID(3, 4));
	e.choosePrimaryAddress();
	ASSERT(e.getPrimaryAddress() == plain && e.addresses.secondaryAddress.get() == tls);
	co_return Void();
}
