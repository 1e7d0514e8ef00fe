// The commit proxy's snapshot request (run a snapshot command across the cluster) and its
// exclusion-safety check (is excluding these addresses safe for data distribution?).
#pragma once

#include <vector>

#include "flow/memory/Arena.h"
#include "flow/memory/StringRef.h"
#include "flow/util/Optional.h"
#include "flow/util/UID.h"
#include "qvnclient/types/AddressExclusion.h"
#include "qvnrpc/rpc/ReplyPromise.h"

struct ProxySnapRequest {
	static constexpr FileIdentifier file_identifier = 5427684;

	Arena arena;
	StringRef snapCmd;
	UID snapUID;
	ReplyPromise<Void> reply;
	// The sender sets it equal to snapUID.
	Optional<UID> optionalUID;

	ProxySnapRequest() = default;
	ProxySnapRequest(StringRef snapCmd, UID snapUID)
	  : snapCmd(StringRef(arena, snapCmd)), snapUID(snapUID), optionalUID(snapUID) {}

	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, snapCmd, snapUID, reply, optionalUID);
		if constexpr (Ar::isDeserializing) arena = ar.arena();
	}
};

struct ExclusionSafetyCheckReply {
	static constexpr FileIdentifier file_identifier = 11;

	bool safe = false;

	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, safe);
	}
};

struct ExclusionSafetyCheckRequest {
	static constexpr FileIdentifier file_identifier = 13852702;

	std::vector<AddressExclusion> exclusions;
	ReplyPromise<ExclusionSafetyCheckReply> reply;

	ExclusionSafetyCheckRequest() = default;
	explicit ExclusionSafetyCheckRequest(std::vector<AddressExclusion> exclusions)
	  : exclusions(std::move(exclusions)) {}

	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, exclusions, reply);
	}
};
