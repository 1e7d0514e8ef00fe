// The commit proxy's tenant-id lookup (a tenant's name to its id) and its blob-granule location
// lookup (which granules cover a range, and which blob workers hold them).
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "flow/memory/Arena.h"
#include "flow/memory/Standalone.h"
#include "flow/trace/Tracing.h"
#include "flow/util/Optional.h"
#include "flow/util/UID.h"
#include "qvnclient/interfaces/BlobWorkerInterface.h"
#include "qvnclient/types/KeyRange.h"
#include "qvnclient/types/Version.h"
#include "qvnrpc/rpc/ReplyPromise.h"
#include "qvnrpc/rpc/TenantInfo.h"

struct GetTenantIdReply {
	static constexpr FileIdentifier file_identifier = 11441284;

	int64_t tenantId = TenantInfo::INVALID_TENANT;

	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, tenantId);
	}
};

struct GetTenantIdRequest {
	static constexpr FileIdentifier file_identifier = 11299717;

	Standalone<StringRef> tenantName;
	ReplyPromise<GetTenantIdReply> reply;
	Version minVersion = latestVersion;

	GetTenantIdRequest() = default;
	explicit GetTenantIdRequest(Standalone<StringRef> tenantName, Version minVersion = latestVersion)
	  : tenantName(std::move(tenantName)), minVersion(minVersion) {}

	// The reply travels first.
	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, reply, tenantName, minVersion);
	}
};

struct GetBlobGranuleLocationsReply {
	static constexpr FileIdentifier file_identifier = 2923309;

	struct Location {
		KeyRangeRef range;
		UID workerId;
		template <class Ar>
		void serialize(Ar& ar) {
			serializer(ar, range, workerId);
		}
	};

	Arena arena;
	std::vector<std::pair<KeyRangeRef, UID>> results;
	std::vector<BlobWorkerInterface> workerInterfaces;
	bool more = false;

	template <class Ar>
	void serialize(Ar& ar) {
		std::vector<Location> locations;
		if constexpr (!Ar::isDeserializing)
			for (const auto& [range, worker] : results)
				locations.push_back({ range, worker });
		serializer(ar, locations, workerInterfaces, more);
		if constexpr (Ar::isDeserializing) {
			results.clear();
			results.reserve(locations.size());
			for (const Location& l : locations)
				results.emplace_back(l.range, l.workerId);
			arena = ar.arena();
		}
	}
};

struct GetBlobGranuleLocationsRequest {
	static constexpr FileIdentifier file_identifier = 2508597;

	Arena arena;
	SpanContext spanContext;
	TenantInfo tenant;
	KeyRef begin;
	Optional<KeyRef> end;
	int32_t limit = 0;
	bool reverse = false;
	bool justGranules = false;
	ReplyPromise<GetBlobGranuleLocationsReply> reply;
	Version minVersion = latestVersion;

	const TenantInfo& authorizingTenant() const { return tenant; }

	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, begin, end, limit, reverse, reply, spanContext, tenant, minVersion, justGranules);
		if constexpr (Ar::isDeserializing) arena = ar.arena();
	}
};
