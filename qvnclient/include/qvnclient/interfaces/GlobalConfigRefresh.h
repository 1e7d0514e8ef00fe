// GlobalConfigRefreshRequest and GlobalConfigRefreshReply: a client loads the cluster-wide
// configuration keys from a GRV proxy; the reply is a snapshot of the keys and the version at
// which it was read.
#pragma once

#include "flow/memory/Arena.h"
#include "qvnclient/types/RangeResult.h"
#include "qvnclient/types/Version.h"
#include "qvnrpc/rpc/ReplyPromise.h"

struct GlobalConfigRefreshReply {
	static constexpr FileIdentifier file_identifier = 12680327;

	// Owns the bytes of `entries`; on a received reply, the message's.
	Arena arena;
	Version version = 0;
	// Each key is the global-configuration key prefix followed by the configuration key.
	RangeResultRef entries;

	GlobalConfigRefreshReply() = default;
	GlobalConfigRefreshReply(Arena arena, Version version, RangeResultRef entries)
	  : arena(arena), version(version), entries(entries) {}

	// The entries travel first although the version comes first here.
	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, entries, version);
		if constexpr (Ar::isDeserializing) arena = ar.arena();
	}
};

struct GlobalConfigRefreshRequest {
	static constexpr FileIdentifier file_identifier = 2828131;

	// The version the client holds: -1 before its first refresh.
	Version knownVersion = 0;
	ReplyPromise<GlobalConfigRefreshReply> reply;

	GlobalConfigRefreshRequest() = default;
	explicit GlobalConfigRefreshRequest(Version knownVersion) : knownVersion(knownVersion) {}

	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, knownVersion, reply);
	}
};
