// The plain decisions of a connection's reader and keeper, kept apart from their waits so that
// each is a function of its inputs: how the receive buffer grows, what a connect packet means for
// its connection, where a received message goes, how a keeper spaces its connects, when a peer
// counts as unavailable, and how the end of a connection is counted and traced.
#pragma once

#include <cstdint>
#include <utility>

#include "flow/actor/Error.h"
#include "flow/net/Network.h"
#include "flow/net/NetworkAddress.h"
#include "flow/util/Optional.h"
#include "flow/util/ProtocolVersion.h"
#include "flow/util/UID.h"
#include "qvnrpc/transport/ConnectPacket.h"

// ---- The reader ----

struct ReceiveBufferLimits {
	int64_t minBytes;     // MIN_PACKET_BUFFER_BYTES: the smallest buffer
	int64_t minFreeBytes; // MIN_PACKET_BUFFER_FREE_BYTES: the least room a read is given
	int64_t packetLimit;  // PACKET_LIMIT: the longest frame a peer may announce
	static ReceiveBufferLimits fromKnobs();
};

// How the receive buffer changes when less than the minimum room is free: it grows in place by
// `extension` bytes when its block allows, or is replaced by a buffer of `size` bytes holding the
// pending bytes and room for the whole frame they begin.
struct ReceiveBufferPlan {
	int64_t size = 0;
	int64_t extension = 0;
	// The length the frame at the front announces, when it is above the packet limit: the
	// connection is refused.
	Optional<uint32_t> oversizedLength;
};

// [pendingBegin, pendingEnd) are the bytes read and not yet cut; `freeSpace` the room after them.
ReceiveBufferPlan planReceiveBuffer(const uint8_t* pendingBegin, const uint8_t* pendingEnd, int64_t freeSpace, bool tls,
                                    const ReceiveBufferLimits& limits);

// What a connect packet means for its connection.
struct ConnectJudgement {
	bool compatible = false;
	// An incompatible peer too old to be kept: the reader ends with incompatible_protocol_version.
	bool hangUp = false;
	// Frames are cut and delivered: the peer is compatible, or incompatible but recent enough to
	// be understood. Otherwise its bytes are skipped unread.
	bool readFrames = false;
	// The address the peer can be dialled back on: the one it advertised, else the connection's.
	NetworkAddress advertised;
	// The key of the table of incompatible peers: the host only, unless the peer's connection id
	// is 1 (it asks to be told apart by port).
	NetworkAddress incompatibleHost;
	// The canonical address of an accepted connection's peer: the advertised address, public,
	// with the connection's TLS kind and hostname origin; the connection's own address when the
	// peer advertised none.
	NetworkAddress acceptedAs;
};

ConnectJudgement judgeConnectPacket(const ConnectPacket& packet, ProtocolVersion local,
                                    const NetworkAddress& connectionPeer);

// Where a message for `token` goes once its frame is cut. The reader hands to delivery only
// frames whose token has a receiver here or is a stream's (which may be answered).
bool passedToDelivery(TaskPriority receiverPriority, const UID& token);

enum class Delivery {
	ToReceiver,         // the receiver takes it
	Dropped,            // nobody is told
	AnswerUnauthorized, // a private stream reached from an untrusted peer: the sender is told
	AnswerNotFound,     // no receiver for a stream token that is not well-known: the sender is told
};

// `receiverFound`: a receiver is registered for the token; `receiverPublic`: it accepts untrusted
// peers; `versionAccepted`: the peer's protocol version meets the receiver's requirement.
Delivery chooseDelivery(bool receiverFound, bool receiverPublic, bool trustedPeer, bool versionAccepted,
                        const UID& token);

// ---- The keeper ----

struct ReconnectTimings {
	double initial;    // INITIAL_RECONNECTION_TIME
	double max;        // MAX_RECONNECTION_TIME
	double growthRate; // RECONNECTION_TIME_GROWTH_RATE
	double resetTime;  // RECONNECTION_RESET_TIME
	static ReconnectTimings fromKnobs();
};

// The spacing before the next connect after a failure: back to the initial value when the last
// attempt is older than the reset time, otherwise grown up to the maximum.
double nextReconnectDelay(double current, double sinceLastAttempt, const ReconnectTimings& timings);

// The time of the first of a run of connection failures, after one more failure at `now`. A run
// longer than `timeout` is reported (unavailableForLong) and the time pulled to half the time-out
// ago, so that the report repeats every half time-out while the failures go on.
struct FirstFailureTime {
	double time = 0;
	bool unavailableForLong = false;
};
FirstFailureTime nextFirstFailureTime(Optional<double> firstFailure, double now, double timeout);

// After a connection ends with `e`: whether the address is marked failed. Only connection_failed
// does; a public address only once its failures have lasted longer than the detection delay.
bool marksAddressFailed(const Error& e, bool isPublicAddress, double failingFor, double detectionDelay);

// The closures of a peer's connections as a run: (start of the run, last closure). A closure more
// than `resetDelay` after the last starts a new run. Answers whether the run has lasted longer
// than `timeout` (too many connections closed: the transport is degraded).
bool recordClosure(std::pair<double, double>& run, double now, double resetDelay, double timeout);

// How a keeper's connection ended.
enum class ConnectionClose {
	// connection_failed, connection_unreferenced, operation_cancelled, and checksum_failed in a
	// simulated process: counted as closed without error, traced at SevInfo.
	WithoutError,
	// connection_idle: counted as closed with error, yet traced at SevInfo.
	Idle,
	// Anything else: counted as closed with error, traced at SevWarnAlways.
	WithError,
};
ConnectionClose classifyClose(const Error& e, bool simulated);
