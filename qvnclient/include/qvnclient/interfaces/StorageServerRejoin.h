// The commit proxy's storage-server rejoin and transaction-state requests. No role of this system
// sends or serves them; they are here because the commit proxy interface carries their streams.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "flow/memory/Arena.h"
#include "flow/memory/Standalone.h"
#include "flow/util/Optional.h"
#include "flow/util/UID.h"
#include "qvnclient/types/Key.h"
#include "qvnclient/types/Tag.h"
#include "qvnrpc/rpc/ReplyPromise.h"
#include "qvnrpc/transport/Endpoint.h"

struct GetStorageServerRejoinInfoReply {
	static constexpr FileIdentifier file_identifier = 9469225;

	// A 32-bit code that travels inside a table of its own.
	struct Kind {
		uint32_t value = 0;
		template <class Ar>
		void serialize(Ar& ar) {
			serializer(ar, value);
		}
	};
	struct NumberedTag {
		int64_t number = 0;
		Tag tag;
		template <class Ar>
		void serialize(Ar& ar) {
			serializer(ar, number, tag);
		}
		bool operator==(const NumberedTag&) const = default;
	};

	int64_t number = 0;
	Tag tag;
	Optional<Tag> optionalTag;
	bool flag = false;
	std::vector<NumberedTag> tagList;
	uint32_t kind = 0;

	template <class Ar>
	void serialize(Ar& ar) {
		Kind wireKind{ kind };
		serializer(ar, number, tag, optionalTag, flag, tagList, wireKind);
		if constexpr (Ar::isDeserializing) kind = wireKind.value;
	}
};

struct GetStorageServerRejoinInfoRequest {
	static constexpr FileIdentifier file_identifier = 994279;

	UID id;
	Optional<Standalone<StringRef>> optionalData;
	ReplyPromise<GetStorageServerRejoinInfoReply> reply;

	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, id, optionalData, reply);
	}
};

struct TxnStateRequest {
	static constexpr FileIdentifier file_identifier = 15250781;

	Arena arena;
	VectorRef<KeyValueRef> data;
	int64_t number = 0;
	bool flag = false;
	std::vector<Endpoint> endpoints;
	ReplyPromise<Void> reply;

	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, data, number, flag, endpoints, reply);
		if constexpr (Ar::isDeserializing) arena = ar.arena();
	}
};
