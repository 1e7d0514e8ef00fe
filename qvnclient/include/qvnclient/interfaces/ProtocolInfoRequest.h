// ProtocolInfoRequest and ProtocolInfoReply: asks a coordinator (at its well-known index 10) for
// its protocol version. The reply promise accepts an answer from any peer at or above the version
// that introduced the request, so a peer of another (incompatible) version can still answer.
#pragma once

#include <cstdint>

#include "flow/serialize/FileIdentifier.h"
#include "flow/serialize/Serializer.h"
#include "flow/util/ProtocolVersion.h"
#include "qvnrpc/rpc/ReplyPromise.h"
#include "qvnrpc/transport/Endpoint.h"

// The coordinators' well-known index of the protocol-information stream.
inline constexpr uint32_t WLTOKEN_PROTOCOL_INFO = 10;

struct ProtocolInfoReply {
	static constexpr FileIdentifier file_identifier = 7784298;

	ProtocolVersion version;

	// The version travels as its plain 64-bit value, inline.
	template <class Ar>
	void serialize(Ar& ar) {
		uint64_t raw = version.version();
		serializer(ar, raw);
		if constexpr (Ar::isDeserializing) version = ProtocolVersion(raw);
	}
};

struct ProtocolInfoRequest {
	static constexpr FileIdentifier file_identifier = 13261233;
	// The oldest version whose answer is taken.
	static constexpr uint64_t oldestAnsweringVersion = 0x0E7A00B070010000ULL;

	ReplyPromise<ProtocolInfoReply> reply;

	ProtocolInfoRequest() {
		reply.setPeerProtocolRequirement(
		    PeerRequirement{ PeerRequirement::MinimumVersion, ProtocolVersion(oldestAnsweringVersion) });
	}

	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, reply);
	}
};
