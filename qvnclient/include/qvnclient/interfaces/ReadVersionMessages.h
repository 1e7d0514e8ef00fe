// GetReadVersionRequest and GetReadVersionReply: how a client obtains read versions from a GRV
// proxy. One request serves a batch of transactions of one priority; the reply carries the version
// with what the proxy knows at it (lock state, metadata version, tag throttles, a version-vector
// delta and the answering proxy's id).
#pragma once

#include <cstdint>
#include <vector>

#include "flow/actor/Assert.h"
#include "flow/memory/Standalone.h"
#include "flow/net/Network.h"
#include "flow/trace/Tracing.h"
#include "flow/util/Optional.h"
#include "flow/util/UID.h"
#include "qvnclient/interfaces/TransactionTagMap.h"
#include "qvnclient/interfaces/VersionVector.h"
#include "qvnclient/types/Key.h"
#include "qvnclient/types/Version.h"
#include "qvnrpc/rpc/ReplyPromise.h"

enum class GrvPriority : uint8_t { Batch = 0, Default = 1, Immediate = 2 };

// A tag's throttle: a rate and an absolute expiry on the network clock. On the wire the expiry
// travels as the time remaining when the reply is written.
struct ThrottleLimits {
	double tpsRate = 0;
	double expiration = 0;

	bool operator==(const ThrottleLimits&) const = default;
};

struct ThrottleLimitsWire {
	double tpsRate = 0;
	double duration = 0;

	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, tpsRate, duration);
	}
};

struct GetReadVersionReply {
	static constexpr FileIdentifier file_identifier = 15709388;

	int32_t proxyBusyness = 0;
	Version version = invalidVersion;
	bool locked = false;
	Optional<Value> metadataVersion;
	int64_t proxyReportedValue = 0;
	bool defaultPriorityThrottled = false;
	bool batchPriorityThrottled = false;
	TransactionTagMap<ThrottleLimits> tagThrottles;
	double proxyTagThrottledDuration = 0;
	VersionVector versionVectorDelta;
	UID proxyId;

	template <class Ar>
	void serialize(Ar& ar) {
		std::vector<TransactionTagMapEntry<ThrottleLimitsWire>> throttles;
		if constexpr (!Ar::isDeserializing) {
			const double now = ::now();
			throttles = tagMapEntries<ThrottleLimits, ThrottleLimitsWire>(tagThrottles, [&](const ThrottleLimits& l) {
				return ThrottleLimitsWire{ l.tpsRate, l.expiration - now };
			});
		}
		serializer(ar,
		           proxyBusyness,
		           version,
		           locked,
		           metadataVersion,
		           throttles,
		           proxyReportedValue,
		           defaultPriorityThrottled,
		           batchPriorityThrottled,
		           versionVectorDelta,
		           proxyId,
		           proxyTagThrottledDuration);
		if constexpr (Ar::isDeserializing) {
			const double now = ::now();
			fillTagMap(tagThrottles, throttles, ar.arena(), [&](const ThrottleLimitsWire& w) {
				return ThrottleLimits{ w.tpsRate, now + w.duration };
			});
		}
	}
};

struct GetReadVersionRequest {
	static constexpr FileIdentifier file_identifier = 838566;

	// Bits 24-27 of `flags` carry the priority; the sender sets exactly one of the three.
	static constexpr uint32_t PRIORITY_SYSTEM_IMMEDIATE = 0x0F000000;
	static constexpr uint32_t PRIORITY_DEFAULT = 0x08000000;
	static constexpr uint32_t PRIORITY_BATCH = 0x01000000;
	static constexpr uint32_t FLAG_PRIORITY_MASK = PRIORITY_SYSTEM_IMMEDIATE;
	// The requester accepts proxies of a provisional generation.
	static constexpr uint32_t FLAG_USE_PROVISIONAL_PROXIES = 2;

	SpanContext spanContext;
	uint32_t transactionCount = 1;
	uint32_t flags = 0;
	// Not sent: the reader derives it from `flags`.
	GrvPriority priority = GrvPriority::Default;
	TransactionTagMap<uint32_t> tags;
	Optional<UID> debugID;
	ReplyPromise<GetReadVersionReply> reply;
	Version maxVersion = invalidVersion;

	GetReadVersionRequest() = default;
	GetReadVersionRequest(SpanContext spanContext,
	                      uint32_t transactionCount,
	                      GrvPriority priority,
	                      Version maxVersion,
	                      uint32_t flags = 0,
	                      TransactionTagMap<uint32_t> tags = {},
	                      Optional<UID> debugID = {})
	  : spanContext(spanContext), transactionCount(transactionCount), flags(flags), priority(priority),
	    tags(std::move(tags)), debugID(debugID), maxVersion(maxVersion) {
		ASSERT(uint8_t(priority) <= uint8_t(GrvPriority::Immediate));
	}

	// Immediate when all four priority bits are set; default when the default bit is set or the
	// batch bit is clear; batch otherwise.
	static GrvPriority priorityOf(uint32_t flags) {
		if ((flags & PRIORITY_SYSTEM_IMMEDIATE) == PRIORITY_SYSTEM_IMMEDIATE) return GrvPriority::Immediate;
		if ((flags & PRIORITY_DEFAULT) || !(flags & PRIORITY_BATCH)) return GrvPriority::Default;
		return GrvPriority::Batch;
	}

	template <class Ar>
	void serialize(Ar& ar) {
		std::vector<TransactionTagMapEntry<uint32_t>> entries;
		if constexpr (!Ar::isDeserializing)
			entries = tagMapEntries<uint32_t>(tags, [](uint32_t count) { return count; });
		serializer(ar, transactionCount, flags, entries, debugID, reply, spanContext, maxVersion);
		if constexpr (Ar::isDeserializing) {
			fillTagMap(tags, entries, ar.arena(), [](uint32_t count) { return count; });
			priority = priorityOf(flags);
		}
	}
};
