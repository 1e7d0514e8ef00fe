// The commit proxy's data-distribution metrics request (per-shard sizes over a key range) and the
// one-way message that lets it expire the idempotency id of a committed transaction.
#pragma once

#include <cstdint>

#include "flow/memory/Standalone.h"
#include "flow/memory/VectorRef.h"
#include "qvnclient/types/KeyRange.h"
#include "qvnclient/types/Version.h"
#include "qvnrpc/rpc/ReplyPromise.h"
#include "qvnrpc/rpc/TenantInfo.h"

struct DDMetricsRef {
	int64_t shardBytes = 0;
	int64_t shardBytesPerKSecond = 0;
	KeyRef beginKey;

	DDMetricsRef() = default;
	DDMetricsRef(int64_t shardBytes, int64_t shardBytesPerKSecond, KeyRef beginKey)
	  : shardBytes(shardBytes), shardBytesPerKSecond(shardBytesPerKSecond), beginKey(beginKey) {}
	DDMetricsRef(Arena& arena, const DDMetricsRef& other)
	  : shardBytes(other.shardBytes), shardBytesPerKSecond(other.shardBytesPerKSecond),
	    beginKey(arena, other.beginKey) {}

	int expectedSize() const { return beginKey.size(); }
	bool operator==(const DDMetricsRef&) const = default;

	// The key travels between the two figures.
	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, shardBytes, beginKey, shardBytesPerKSecond);
	}
};

struct GetDDMetricsReply {
	static constexpr FileIdentifier file_identifier = 7277713;

	Standalone<VectorRef<DDMetricsRef>> metrics;

	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, metrics);
	}
};

struct GetDDMetricsRequest {
	static constexpr FileIdentifier file_identifier = 14536812;

	KeyRange keys;
	int32_t shardLimit = 0;
	ReplyPromise<GetDDMetricsReply> reply;

	GetDDMetricsRequest() = default;
	GetDDMetricsRequest(KeyRange keys, int32_t shardLimit) : keys(std::move(keys)), shardLimit(shardLimit) {}

	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, keys, shardLimit, reply);
	}
};

// One way: no reply. A commit proxy refuses it from a sender that is neither trusted nor
// authorised for the tenant by dropping it, without a trace.
struct ExpireIdempotencyIdRequest {
	static constexpr FileIdentifier file_identifier = 1900933;

	Version commitVersion = invalidVersion;
	// The high byte of the commit's batch index.
	uint8_t batchIndexHighOrderByte = 0;
	TenantInfo tenant;

	ExpireIdempotencyIdRequest() = default;
	ExpireIdempotencyIdRequest(Version commitVersion, uint8_t batchIndexHighOrderByte, TenantInfo tenant)
	  : commitVersion(commitVersion), batchIndexHighOrderByte(batchIndexHighOrderByte), tenant(std::move(tenant)) {}

	const TenantInfo& authorizingTenant() const { return tenant; }

	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, commitVersion, batchIndexHighOrderByte, tenant);
	}
};
