// The commit proxy's key-location lookup: which storage servers hold a key, or each shard of a
// range, with the testing-server pairs and the log tags of those servers. Keys stay in the
// received message: request and reply adopt its arena.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "flow/memory/Arena.h"
#include "flow/trace/Tracing.h"
#include "flow/util/Optional.h"
#include "flow/util/UID.h"
#include "qvnclient/interfaces/StorageServerInterface.h"
#include "qvnclient/types/KeyRange.h"
#include "qvnclient/types/Tag.h"
#include "qvnclient/types/Version.h"
#include "qvnrpc/rpc/ReplyPromise.h"
#include "qvnrpc/rpc/TenantInfo.h"

struct GetKeyServerLocationsReply {
	static constexpr FileIdentifier file_identifier = 10636023;

	Arena arena;
	// One element a shard: its range and the servers that hold it.
	std::vector<std::pair<KeyRangeRef, std::vector<StorageServerInterface>>> results;
	// A server of `results`, by id, with its paired testing server.
	std::vector<std::pair<UID, StorageServerInterface>> tssPairs;
	std::vector<std::pair<UID, Tag>> serverTagPairs;

	template <class Ar>
	void serialize(Ar& ar) {
		std::vector<Shard> shards;
		std::vector<StorageServerInterfaceEntry> pairs;
		std::vector<ServerTag> tags;
		if constexpr (!Ar::isDeserializing) {
			for (const auto& [range, servers] : results)
				shards.push_back({ range, servers });
			for (const auto& [id, server] : tssPairs)
				pairs.push_back({ id, server });
			for (const auto& [id, tag] : serverTagPairs)
				tags.push_back({ id, tag });
		}
		serializer(ar, shards, pairs, tags);
		if constexpr (Ar::isDeserializing) {
			results.clear();
			results.reserve(shards.size());
			for (Shard& s : shards)
				results.emplace_back(s.range, std::move(s.servers));
			tssPairs.clear();
			tssPairs.reserve(pairs.size());
			for (StorageServerInterfaceEntry& p : pairs)
				tssPairs.emplace_back(p.id, std::move(p.server));
			serverTagPairs.clear();
			serverTagPairs.reserve(tags.size());
			for (const ServerTag& t : tags)
				serverTagPairs.emplace_back(t.id, t.tag);
			arena = ar.arena();
		}
	}

private:
	struct Shard {
		KeyRangeRef range;
		std::vector<StorageServerInterface> servers;
		template <class Ar>
		void serialize(Ar& ar) {
			serializer(ar, range, servers);
		}
	};
	// An element without its tag reads the invalid tag.
	struct ServerTag {
		UID id;
		Tag tag;
		template <class Ar>
		void serialize(Ar& ar) {
			serializer(ar, id, tag);
		}
	};
};

struct GetKeyServerLocationsRequest {
	static constexpr FileIdentifier file_identifier = 9144680;

	// Owns begin and end; on a received request, the message.
	Arena arena;
	SpanContext spanContext;
	TenantInfo tenant;
	KeyRef begin;
	// Absent for a single-key lookup.
	Optional<KeyRef> end;
	int32_t limit = 0;
	bool reverse = false;
	ReplyPromise<GetKeyServerLocationsReply> reply;
	Version locationVersion = latestVersion;

	GetKeyServerLocationsRequest() = default;
	GetKeyServerLocationsRequest(SpanContext spanContext, TenantInfo tenant, KeyRef begin, Optional<KeyRef> end,
	                             int32_t limit, bool reverse, Version locationVersion, Arena const& arena)
	  : arena(arena), spanContext(spanContext), tenant(std::move(tenant)), begin(begin), end(end), limit(limit),
	    reverse(reverse), locationVersion(locationVersion) {}

	const TenantInfo& authorizingTenant() const { return tenant; }

	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, begin, end, limit, reverse, reply, spanContext, tenant, locationVersion);
		if constexpr (Ar::isDeserializing) arena = ar.arena();
	}
};
