// The messages and well-known receivers of the loopback test's server process: an echo stream
// and a stream whose requests are dropped unanswered.
#pragma once

#include <cstdint>

#include "flow/serialize/FileIdentifier.h"
#include "flow/memory/Standalone.h"
#include "flow/memory/StringRef.h"
#include "qvnrpc/transport/Endpoint.h"
#include "qvnrpc/rpc/ReplyPromise.h"

enum LoopbackEndpoints : uint32_t {
	WLTOKEN_LOOPBACK_ECHO = WLTOKEN_FIRST_AVAILABLE,
	WLTOKEN_LOOPBACK_DROP,
};

struct EchoReply {
	static constexpr FileIdentifier file_identifier = 0x4C4F01;
	Standalone<StringRef> payload;
	int32_t index = 0;

	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, payload, index);
	}
};

struct EchoRequest {
	static constexpr FileIdentifier file_identifier = 0x4C4F02;
	Standalone<StringRef> payload;
	int32_t index = 0;
	ReplyPromise<EchoReply> reply;

	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, payload, index, reply);
	}
};
