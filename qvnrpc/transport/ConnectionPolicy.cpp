// The reader's and keeper's plain decisions; the actors in ConnectionReader.cpp and Peer.cpp act
// on them.
#include "qvnrpc/transport/ConnectionPolicy.h"

#include <algorithm>
#include <cstring>

#include "flow/knobs/FlowKnobs.h"
#include "qvnrpc/transport/Endpoint.h"

namespace {

// Peers of an incompatible version from this one on still have their frames cut and delivered.
constexpr uint64_t readableIncompatibleVersion = 0x0E7A00B070010000ULL;
// Incompatible peers below this are hung up on.
constexpr uint64_t keptIncompatibleVersion = 0x0E7A00A551000000ULL;

} // namespace

ReceiveBufferLimits ReceiveBufferLimits::fromKnobs() {
	return {FLOW_KNOBS->MIN_PACKET_BUFFER_BYTES, FLOW_KNOBS->MIN_PACKET_BUFFER_FREE_BYTES, FLOW_KNOBS->PACKET_LIMIT};
}

ReceiveBufferPlan planReceiveBuffer(const uint8_t* pendingBegin, const uint8_t* pendingEnd, int64_t freeSpace, bool tls,
                                    const ReceiveBufferLimits& limits) {
	ReceiveBufferPlan plan;
	const int64_t pending = pendingEnd - pendingBegin;
	plan.size = limits.minBytes;
	if (pending >= 4) {
		uint32_t length;
		std::memcpy(&length, pendingBegin, sizeof(length));
		if (int64_t(length) > limits.packetLimit) {
			plan.oversizedLength = length;
			return plan;
		}
		// The frame's length field and checksum (none under TLS) come on top of its length.
		plan.size = std::max(plan.size, int64_t(length) + (tls ? 8 : 12));
	}
	plan.extension = std::max<int64_t>(plan.size - pending - freeSpace, limits.minFreeBytes);
	return plan;
}

ConnectJudgement judgeConnectPacket(const ConnectPacket& packet, ProtocolVersion local,
                                    const NetworkAddress& connectionPeer) {
	ConnectJudgement j;
	const uint64_t version = packet.protocolVersion.version();
	j.compatible = packet.isCompatibleWith(local);
	j.hangUp = !j.compatible && (version & 0x0FFFFFFFFF000000ULL) < keptIncompatibleVersion;
	j.readFrames = j.compatible || (version & ProtocolVersion::compatibleMask) >= readableIncompatibleVersion;
	j.advertised = packet.canonicalRemotePort ? packet.canonicalAddress() : connectionPeer;
	j.incompatibleHost = j.advertised;
	if (packet.connectionId != 1) j.incompatibleHost.port = 0;
	j.acceptedAs = connectionPeer;
	if (packet.canonicalRemotePort) {
		j.acceptedAs = NetworkAddress(j.advertised.ip, j.advertised.port, true, connectionPeer.isTLS(),
		                              connectionPeer.fromHostname);
	}
	return j;
}

bool passedToDelivery(TaskPriority receiverPriority, const UID& token) {
	return receiverPriority != TaskPriority::UnknownEndpoint || isStreamToken(token);
}

Delivery chooseDelivery(bool receiverFound, bool receiverPublic, bool trustedPeer, bool versionAccepted,
                        const UID& token) {
	if (receiverFound && (trustedPeer || receiverPublic))
		return versionAccepted ? Delivery::ToReceiver : Delivery::Dropped;
	if (receiverFound) return isStreamToken(token) ? Delivery::AnswerUnauthorized : Delivery::Dropped;
	if (token.first() != wellKnownTokenFirst && isStreamToken(token)) return Delivery::AnswerNotFound;
	return Delivery::Dropped;
}

ReconnectTimings ReconnectTimings::fromKnobs() {
	return {FLOW_KNOBS->INITIAL_RECONNECTION_TIME, FLOW_KNOBS->MAX_RECONNECTION_TIME,
	        FLOW_KNOBS->RECONNECTION_TIME_GROWTH_RATE, FLOW_KNOBS->RECONNECTION_RESET_TIME};
}

double nextReconnectDelay(double current, double sinceLastAttempt, const ReconnectTimings& timings) {
	if (sinceLastAttempt > timings.resetTime) return timings.initial;
	return std::min(timings.max, current * timings.growthRate);
}

FirstFailureTime nextFirstFailureTime(Optional<double> firstFailure, double now, double timeout) {
	if (!firstFailure.present()) return {now, false};
	if (now - firstFailure.get() > timeout) return {now - timeout * 0.5, true};
	return {firstFailure.get(), false};
}

bool marksAddressFailed(const Error& e, bool isPublicAddress, double failingFor, double detectionDelay) {
	return e.code() == error_code_connection_failed && (!isPublicAddress || failingFor > detectionDelay);
}

bool recordClosure(std::pair<double, double>& run, double now, double resetDelay, double timeout) {
	bool tooMany = false;
	if (now - run.second > resetDelay)
		run.first = now;
	else if (now - run.first > timeout)
		tooMany = true;
	run.second = now;
	return tooMany;
}

ConnectionClose classifyClose(const Error& e, bool simulated) {
	switch (e.code()) {
	case error_code_connection_failed:
	case error_code_connection_unreferenced:
	case error_code_operation_cancelled:
		return ConnectionClose::WithoutError;
	case error_code_checksum_failed:
		return simulated ? ConnectionClose::WithoutError : ConnectionClose::WithError;
	case error_code_connection_idle:
		return ConnectionClose::Idle;
	default:
		return ConnectionClose::WithError;
	}
}
