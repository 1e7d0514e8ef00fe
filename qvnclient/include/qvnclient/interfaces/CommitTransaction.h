// CommitTransactionRequest and CommitID: one commit sent to a commit proxy and its answer (the
// commit version, or the invalid version with the read ranges that conflicted). The request also
// carries the reply channel, a cost estimate, transaction tags, the tracing span, the tenant
// identity that authorises it, and an idempotency id.
#pragma once

#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

#include "flow/memory/Arena.h"
#include "flow/memory/Standalone.h"
#include "flow/trace/Tracing.h"
#include "flow/util/Optional.h"
#include "flow/util/UID.h"
#include "qvnclient/interfaces/IdempotencyId.h"
#include "qvnclient/types/CommitBody.h"
#include "qvnclient/types/Key.h"
#include "qvnclient/types/TagSet.h"
#include "qvnclient/types/Version.h"
#include "qvnrpc/rpc/ReplyPromise.h"
#include "qvnrpc/rpc/TenantInfo.h"

struct CommitID {
	static constexpr FileIdentifier file_identifier = 14254927;

	// invalidVersion: not committed, because of the ranges in conflictingRangeIndices.
	Version version = invalidVersion;
	// The transaction's place in the proxy's batch.
	uint16_t batchIndex = 0;
	Optional<Value> metadataVersion;
	// Indices into the request's readConflictRanges.
	Optional<Standalone<VectorRef<int>>> conflictingRangeIndices;

	CommitID() = default;
	CommitID(Version version, uint16_t batchIndex, Optional<Value> metadataVersion = {},
	         Optional<Standalone<VectorRef<int>>> conflictingRangeIndices = {})
	  : version(version), batchIndex(batchIndex), metadataVersion(std::move(metadataVersion)),
	    conflictingRangeIndices(std::move(conflictingRangeIndices)) {}

	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, version, batchIndex, metadataVersion, conflictingRangeIndices);
	}
};

// The client's estimate of what a commit costs, filled by the commit path.
struct ClientTrCommitCostEstimation {
	int32_t opsCount = 0;
	uint64_t writeCosts = 0;
	// (mutation index, cost) of each clear-range mutation.
	std::deque<std::pair<int32_t, uint64_t>> clearCosts;
	int32_t expensiveClearCount = 0;

	struct ClearCost {
		int32_t index = 0;
		uint64_t cost = 0;
		template <class Ar>
		void serialize(Ar& ar) {
			serializer(ar, index, cost);
		}
	};

	template <class Ar>
	void serialize(Ar& ar) {
		std::vector<ClearCost> costs;
		if constexpr (!Ar::isDeserializing)
			for (const auto& [index, cost] : clearCosts)
				costs.push_back({ index, cost });
		serializer(ar, opsCount, writeCosts, costs, expensiveClearCount);
		if constexpr (Ar::isDeserializing) {
			clearCosts.clear();
			for (const ClearCost& c : costs)
				clearCosts.emplace_back(c.index, c.cost);
		}
	}
};

struct CommitTransactionRequest {
	static constexpr FileIdentifier file_identifier = 93948;

	// Owns what the body's Ref members point to; on a received request, the message.
	Arena arena;
	SpanContext spanContext;
	CommitBodyRef transaction;
	ReplyPromise<CommitID> reply;
	uint32_t flags = 0;
	Optional<UID> debugID;
	Optional<ClientTrCommitCostEstimation> commitCostEstimation;
	Optional<TagSet> tagSet;
	IdempotencyIdRef idempotencyId;
	TenantInfo tenantInfo;

	CommitTransactionRequest() = default;
	explicit CommitTransactionRequest(SpanContext spanContext) : spanContext(spanContext) {}

	const TenantInfo& authorizingTenant() const { return tenantInfo; }

	// The span travels after the tags, the tenant before the idempotency id.
	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar,
		           transaction,
		           reply,
		           flags,
		           debugID,
		           commitCostEstimation,
		           tagSet,
		           spanContext,
		           tenantInfo,
		           idempotencyId);
		if constexpr (Ar::isDeserializing) arena = ar.arena();
	}
};
