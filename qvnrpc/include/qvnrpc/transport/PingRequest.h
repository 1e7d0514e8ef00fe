// PingRequest: the message of the well-known ping endpoint; the answer is an empty reply.
#pragma once

#include "flow/serialize/FileIdentifier.h"
#include "flow/util/Void.h"
#include "qvnrpc/rpc/ReplyPromise.h"

struct PingRequest {
	static constexpr FileIdentifier file_identifier = 4707015;

	ReplyPromise<Void> reply;

	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, reply);
	}
};
