// The reader's and keeper's decisions as tables: buffer growth at the edges of the minimums and
// the packet limit, the judgement of connect packets across versions and advertised addresses,
// the delivery choices, the reconnect spacing, the first-failure clock, the run of closures and
// the classes of a connection's end.
#include "qvnrpc/transport/ConnectionPolicy.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "flow/actor/UnitTest.h"
#include "qvnrpc/transport/Endpoint.h"

namespace {

// A frame's front: its announced length, then some of its bytes.
std::vector<uint8_t> frontOf(uint32_t length, size_t pendingBytes) {
	std::vector<uint8_t> bytes(pendingBytes, 0xAB);
	for (size_t i = 0; i < std::min(pendingBytes, sizeof(length)); ++i)
		bytes[i] = uint8_t(length >> (8 * i));
	return bytes;
}

} // namespace

TEST_CASE("/qvnrpc/ConnectionPolicy/receiveBuffer") {
	const ReceiveBufferLimits limits{4096, 256, 100000};
	struct Case {
		const char* name;
		uint32_t length; // announced by the frame at the front
		size_t pending;
		int64_t freeSpace;
		bool tls;
		int64_t size;
		int64_t extension;
		bool oversized;
	};
	const Case cases[] = {
	    {"empty buffer", 0, 0, 0, false, 4096, 4096, false},
	    {"length not yet complete", 50000, 3, 10, false, 4096, 4083, false},
	    {"small frame: the minimum buffer", 100, 40, 100, false, 4096, 3956, false},
	    {"large frame: room for all of it and its header", 50000, 10, 100, false, 50012, 49902, false},
	    {"large frame under TLS: no checksum", 50000, 10, 100, true, 50008, 49898, false},
	    {"nearly enough room: at least the minimum free bytes", 4000, 4000, 100, false, 4096, 256, false},
	    {"at the packet limit", 100000, 8, 0, false, 100012, 100004, false},
	    {"above the packet limit", 100001, 8, 0, false, 0, 0, true},
	    {"length with its top bit set", 0x80000000u, 4, 0, true, 0, 0, true},
	};
	for (const Case& c : cases) {
		const std::vector<uint8_t> bytes = frontOf(c.length, c.pending);
		const ReceiveBufferPlan plan =
		    planReceiveBuffer(bytes.data(), bytes.data() + bytes.size(), c.freeSpace, c.tls, limits);
		const bool ok = plan.oversizedLength.present() == c.oversized &&
		                (c.oversized ? plan.oversizedLength.get() == c.length
		                             : plan.size == c.size && plan.extension == c.extension);
		if (!ok) {
			std::fprintf(stderr, "receive buffer \"%s\": size %lld, extension %lld\n", c.name, (long long)plan.size,
			             (long long)plan.extension);
			ASSERT(false);
		}
	}
	co_return Void();
}

TEST_CASE("/qvnrpc/ConnectionPolicy/connectPacket") {
	const ProtocolVersion local(0x0E7A00B073000000ULL);
	const uint64_t objectForm = 0x1000000000000000ULL;
	const NetworkAddress connectionPeer(IPAddress(0x0A000002), 51000, false, true);
	struct Case {
		const char* name;
		uint64_t version;
		uint16_t advertisedPort;
		uint64_t connectionId;
		bool compatible;
		bool hangUp;
		bool readFrames;
	};
	const Case cases[] = {
	    {"same version", objectForm | 0x0E7A00B073000000ULL, 4500, 2, true, false, true},
	    {"differs in the low 16 bits only", objectForm | 0x0E7A00B07300FFFFULL, 4500, 2, true, false, true},
	    {"same version without the object-form bit", 0x0E7A00B073000000ULL, 4500, 2, false, false, true},
	    {"newer, still readable", objectForm | 0x0E7A00B074000000ULL, 4500, 2, false, false, true},
	    {"oldest readable", objectForm | 0x0E7A00B070010000ULL, 0, 2, false, false, true},
	    {"kept but unreadable", objectForm | 0x0E7A00B07000FFFFULL, 0, 2, false, false, false},
	    {"oldest kept", objectForm | 0x0E7A00A551000000ULL, 4500, 1, false, false, false},
	    {"too old: hung up", objectForm | 0x0E7A00A550FFFFFFULL, 4500, 1, false, true, false},
	};
	for (const Case& c : cases) {
		ConnectPacket packet;
		packet.protocolVersion = ProtocolVersion(c.version);
		packet.canonicalRemotePort = c.advertisedPort;
		packet.canonicalRemoteIp4 = 0x0A000001;
		packet.connectionId = c.connectionId;
		const ConnectJudgement j = judgeConnectPacket(packet, local, connectionPeer);
		if (j.compatible != c.compatible || j.hangUp != c.hangUp || j.readFrames != c.readFrames) {
			std::fprintf(stderr, "connect packet \"%s\": compatible %d, hang up %d, read frames %d\n", c.name,
			             j.compatible, j.hangUp, j.readFrames);
			ASSERT(false);
		}
		// The addresses: the advertised one when a port is advertised, else the connection's.
		const NetworkAddress advertised =
		    c.advertisedPort ? NetworkAddress(IPAddress(0x0A000001), c.advertisedPort) : connectionPeer;
		ASSERT(j.advertised == advertised);
		ASSERT_EQ(j.incompatibleHost.ip.toString(), advertised.ip.toString());
		ASSERT_EQ(j.incompatibleHost.port, c.connectionId == 1 ? advertised.port : 0);
		if (c.advertisedPort) {
			// Public, yet of the connection's TLS kind.
			ASSERT(j.acceptedAs == NetworkAddress(IPAddress(0x0A000001), c.advertisedPort, true, true));
		} else {
			ASSERT(j.acceptedAs == connectionPeer);
			ASSERT(!j.acceptedAs.isPublic());
		}
	}
	co_return Void();
}

TEST_CASE("/qvnrpc/ConnectionPolicy/delivery") {
	const UID stream(7, 0x1234); // bit 0 of the first word marks a stream
	const UID plain(6, 0x1234);
	const UID wellKnown = wellKnownToken(WLTOKEN_PING_PACKET); // a stream's, but never answered
	ASSERT(isStreamToken(stream) && !isStreamToken(plain) && isStreamToken(wellKnown));
	struct Case {
		bool found, isPublic, trusted, versionAccepted;
		UID token;
		Delivery expected;
	};
	const Case cases[] = {
	    {true, false, true, true, plain, Delivery::ToReceiver},
	    {true, true, false, true, stream, Delivery::ToReceiver},
	    {true, true, true, false, stream, Delivery::Dropped},
	    {true, false, false, true, stream, Delivery::AnswerUnauthorized},
	    {true, false, false, true, plain, Delivery::Dropped},
	    {false, false, true, true, stream, Delivery::AnswerNotFound},
	    {false, false, true, true, plain, Delivery::Dropped},
	    {false, false, true, true, wellKnown, Delivery::Dropped},
	};
	for (const Case& c : cases)
		ASSERT(chooseDelivery(c.found, c.isPublic, c.trusted, c.versionAccepted, c.token) == c.expected);

	// Frames reach delivery when their token has a receiver, or is a stream's (to be answered).
	ASSERT(passedToDelivery(TaskPriority::DefaultEndpoint, plain));
	ASSERT(passedToDelivery(TaskPriority::UnknownEndpoint, stream));
	ASSERT(!passedToDelivery(TaskPriority::UnknownEndpoint, plain));
	co_return Void();
}

TEST_CASE("/qvnrpc/ConnectionPolicy/keeper") {
	const ReconnectTimings timings{0.05, 0.5, 2.0, 5.0};
	struct DelayCase {
		double current, sinceLastAttempt, expected;
	};
	const DelayCase delays[] = {
	    {0.05, 1.0, 0.1},  // quick failure: doubles
	    {0.4, 1.0, 0.5},   // up to the maximum
	    {0.5, 5.0, 0.5},   // at the reset time: still grown
	    {0.5, 5.01, 0.05}, // past it: back to the start
	};
	for (const DelayCase& c : delays)
		ASSERT_EQ(nextReconnectDelay(c.current, c.sinceLastAttempt, timings), c.expected);

	struct FirstFailureCase {
		Optional<double> first;
		double now, time;
		bool unavailableForLong;
	};
	const FirstFailureCase firsts[] = {
	    {{}, 100, 100, false},  // the first failure of a run
	    {50.0, 100, 50, false}, // the run goes on
	    {50.0, 150, 50, false}, // at the time-out: not yet
	    {50.0, 151, 101, true}, // past it: reported, and again half a time-out later
	};
	for (const FirstFailureCase& c : firsts) {
		const FirstFailureTime next = nextFirstFailureTime(c.first, c.now, 100);
		ASSERT_EQ(next.time, c.time);
		ASSERT_EQ(next.unavailableForLong, c.unavailableForLong);
	}

	struct MarkCase {
		int code;
		bool isPublic;
		double failingFor;
		bool marked;
	};
	const MarkCase marks[] = {
	    {error_code_connection_failed, false, 0, true},  // a private address: at once
	    {error_code_connection_failed, true, 4, false},  // a public one: not within the delay
	    {error_code_connection_failed, true, 4.5, true}, // but after it
	    {error_code_connection_idle, false, 100, false}, // other ends never
	    {error_code_operation_cancelled, true, 100, false},
	};
	for (const MarkCase& c : marks)
		ASSERT_EQ(marksAddressFailed(Error::fromUnvalidatedCode(c.code), c.isPublic, c.failingFor, 4), c.marked);

	// Closures 5 seconds apart at most form one run; a run longer than 20 seconds is too many.
	struct ClosureCase {
		double now;
		bool tooMany;
		double runStart;
	};
	std::pair<double, double> run{0, 0};
	const ClosureCase closures[] = {
	    {100, false, 100}, {104, false, 100}, {110, false, 110}, {115, false, 110},
	    {120, false, 110}, {125, false, 110}, {130, false, 110}, {130.5, true, 110},
	};
	for (const ClosureCase& c : closures) {
		ASSERT_EQ(recordClosure(run, c.now, 5, 20), c.tooMany);
		ASSERT_EQ(run.first, c.runStart);
		ASSERT_EQ(run.second, c.now);
	}
	co_return Void();
}

TEST_CASE("/qvnrpc/ConnectionPolicy/closeClasses") {
	struct Case {
		int code;
		ConnectionClose real, simulated;
	};
	using enum ConnectionClose;
	const Case cases[] = {
	    {error_code_connection_failed, WithoutError, WithoutError},
	    {error_code_connection_unreferenced, WithoutError, WithoutError},
	    {error_code_operation_cancelled, WithoutError, WithoutError},
	    {error_code_checksum_failed, WithError, WithoutError},
	    {error_code_connection_idle, Idle, Idle},
	    {error_code_incompatible_protocol_version, WithError, WithError},
	    {error_code_timed_out, WithError, WithError},
	};
	for (const Case& c : cases) {
		const Error e = Error::fromUnvalidatedCode(c.code);
		ASSERT(classifyClose(e, false) == c.real);
		ASSERT(classifyClose(e, true) == c.simulated);
	}
	co_return Void();
}
