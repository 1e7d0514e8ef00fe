// StatusRequest and StatusReply: the status client's request on the cluster controller's
// clusterStatus stream and its answer. Only the text travels; every reader rebuilds the object
// from it, strictly, and a text that is no JSON object fails the reply's load.
#pragma once

#include <string>
#include <utility>

#include "flow/net/Network.h"
#include "flow/serialize/FileIdentifier.h"
#include "flow/serialize/Serializer.h"
#include "qvnclient/status/StatusObject.h"
#include "qvnrpc/rpc/ReplyPromise.h"

struct StatusReply {
	static constexpr FileIdentifier file_identifier = 9980504;

	StatusObject statusObject;
	std::string statusText;

	StatusReply() = default;
	// A writer fills the text from the object.
	explicit StatusReply(StatusObject object) : statusObject(std::move(object)), statusText(statusObject.dump()) {}

	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, statusText);
		if constexpr (Ar::isDeserializing) {
			// Comments are allowed outside the simulator; a partial document never passes.
			const bool simulated = g_network && g_network->isSimulated();
			statusObject = readJSONObjectStrict(statusText, !simulated);
		}
	}
};

struct StatusRequest {
	static constexpr FileIdentifier file_identifier = 14419140;

	ReplyPromise<StatusReply> reply;

	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, reply);
	}
};
