// The metrics, shard-state and split messages of the storage server interface: the five measures
// of a key range, the wait for them to leave a window, split points by metrics and by chunk size,
// read-hot sub-ranges, the storage and queuing figures of a server, and the shard-state query the
// client carries but never sends. Wire orders are declared in the serialize members.
#pragma once

#include <cstdint>
#include <vector>

#include "flow/memory/Arena.h"
#include "flow/memory/VectorRef.h"
#include "flow/serialize/FileIdentifier.h"
#include "flow/util/Optional.h"
#include "flow/util/UID.h"
#include "qvnrpc/rpc/ReplyPromise.h"
#include "qvnrpc/rpc/TenantInfo.h"
#include "qvnclient/types/KeyRange.h"
#include "qvnclient/types/Version.h"

struct StorageMetrics {
	static constexpr FileIdentifier file_identifier = 13622226;
	int64_t bytes = 0;
	int64_t measure1 = 0;
	int64_t measure2 = 0;
	int64_t measure3 = 0;
	int64_t measure4 = 0;

	bool operator==(const StorageMetrics&) const = default;
	StorageMetrics operator+(const StorageMetrics& other) const {
		return {bytes + other.bytes, measure1 + other.measure1, measure2 + other.measure2, measure3 + other.measure3,
		        measure4 + other.measure4};
	}
	StorageMetrics operator-(const StorageMetrics& other) const {
		return {bytes - other.bytes, measure1 - other.measure1, measure2 - other.measure2, measure3 - other.measure3,
		        measure4 - other.measure4};
	}
	// Every measure at least the other's.
	bool allGreaterOrEqual(const StorageMetrics& other) const {
		return bytes >= other.bytes && measure1 >= other.measure1 && measure2 >= other.measure2 &&
		       measure3 >= other.measure3 && measure4 >= other.measure4;
	}

	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, bytes, measure1, measure2, measure3, measure4);
	}
};

// ---- Wait metrics: answered once the measures of `keys` leave [lowerBound, upperBound]; an upper
// bound below the lower one asks for the current measures at once.
struct WaitMetricsRequest {
	static constexpr FileIdentifier file_identifier = 1795961;
	Arena arena;
	TenantInfo tenant;
	Version readVersion = 0;
	KeyRangeRef keys;
	StorageMetrics lowerBound;
	StorageMetrics upperBound;
	ReplyPromise<StorageMetrics> reply;

	WaitMetricsRequest() = default;
	WaitMetricsRequest(TenantInfo tenant, Version readVersion, KeyRangeRef keys, StorageMetrics lowerBound,
	                   StorageMetrics upperBound)
	    : tenant(std::move(tenant)),
	      readVersion(readVersion),
	      keys(arena, keys),
	      lowerBound(lowerBound),
	      upperBound(upperBound) {}

	const TenantInfo& authorizingTenant() const { return tenant; }

	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, keys, lowerBound, upperBound, reply, tenant, readVersion);
		if constexpr (Ar::isDeserializing) arena = ar.arena();
	}
};

// The bounds of an immediate report: the upper edge below the lower one.
inline StorageMetrics immediateReportLowerBound() {
	return {};
}
inline StorageMetrics immediateReportUpperBound() {
	return {-1, 0, 0, 0, 0};
}
// The window of one shard of a range spread over `shards` shards: the shard's last measures, each
// widened by the permitted error x 0.5 / shards (truncated toward zero).
std::pair<StorageMetrics, StorageMetrics> shardTrackingBounds(const StorageMetrics& lastReported,
                                                              const StorageMetrics& permittedError, int shards);

// ---- Shard state.

struct ShardStateEntry {
	KeyRange keys;
	int64_t value1 = 0;
	int64_t value2 = 0;
	int64_t value3 = 0;
	uint8_t code = 0;
	Optional<UID> optionalId;

	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, keys, value1, value2, value3, code, optionalId);
	}
};

struct GetShardStateReply {
	static constexpr FileIdentifier file_identifier = 0;
	int64_t firstValue = 0;
	int64_t secondValue = 0;
	std::vector<ShardStateEntry> shards;

	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, firstValue, secondValue, shards);
	}
};

struct GetShardStateRequest {
	static constexpr FileIdentifier file_identifier = 15860168;
	KeyRange keys;
	int32_t kind = 0;
	bool flag = false;
	ReplyPromise<GetShardStateReply> reply;

	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, keys, kind, reply, flag);
	}
};

// ---- Split by metrics.

struct SplitMetricsReply {
	static constexpr FileIdentifier file_identifier = 11530792;
	Arena arena;
	VectorRef<KeyRef> splitKeys;
	StorageMetrics accumulated;
	bool more = false;

	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, splitKeys, accumulated, more);
		if constexpr (Ar::isDeserializing) arena = ar.arena();
	}
};

struct SplitMetricsRequest {
	static constexpr FileIdentifier file_identifier = 10463876;
	Arena arena;
	KeyRangeRef keys;
	StorageMetrics pieceLimit;
	StorageMetrics accumulated;
	StorageMetrics rangeEstimate;
	bool finalShard = false;
	ReplyPromise<SplitMetricsReply> reply;
	Optional<int32_t> splitOption;

	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, keys, pieceLimit, accumulated, rangeEstimate, finalShard, reply, splitOption);
		if constexpr (Ar::isDeserializing) arena = ar.arena();
	}
};

// ---- Storage and queuing figures of a server.

struct GetStorageMetricsReply {
	static constexpr FileIdentifier file_identifier = 15491478;
	StorageMetrics metrics1;
	StorageMetrics metrics2;
	StorageMetrics metrics3;
	int64_t scalar1 = 0;
	int64_t scalar2 = 0;
	int64_t scalar3 = 0;
	int64_t scalar4 = 0;
	int64_t scalar5 = 0;

	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, metrics1, metrics2, metrics3, scalar1, scalar2, scalar3, scalar4, scalar5);
	}
};

struct GetStorageMetricsRequest {
	static constexpr FileIdentifier file_identifier = 13290999;
	ReplyPromise<GetStorageMetricsReply> reply;

	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, reply);
	}
};

struct StorageQueuingFigures {
	int64_t figure1 = 0;
	int64_t figure2 = 0;
	int64_t figure3 = 0;
	int64_t figure4 = 0;

	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, figure1, figure2, figure3, figure4);
	}
};

struct StorageQueuingEntry {
	Standalone<StringRef> label;
	int64_t scalar1 = 0;
	int64_t scalar2 = 0;

	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, label, scalar1, scalar2);
	}
};

struct StorageQueuingMetricsReply {
	static constexpr FileIdentifier file_identifier = 7633366;
	int64_t scalar1 = 0;
	int64_t scalar2 = 0;
	int64_t scalar3 = 0;
	int64_t scalar4 = 0;
	StorageQueuingFigures figures;
	// Fifth on the wire, declared after the figures.
	int64_t scalar5 = 0;
	int64_t scalar6 = 0;
	int64_t scalar7 = 0;
	int64_t scalar8 = 0;
	int64_t scalar9 = 0;
	std::vector<StorageQueuingEntry> entries;

	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, scalar1, scalar2, scalar3, scalar4, scalar5, figures, scalar6, scalar7, scalar8, scalar9,
		           entries);
	}
};

struct StorageQueuingMetricsRequest {
	static constexpr FileIdentifier file_identifier = 3978640;
	ReplyPromise<StorageQueuingMetricsReply> reply;

	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, reply);
	}
};

// ---- Read-hot sub-ranges and split points by chunk size.

struct ReadHotRangeWithMetrics {
	KeyRangeRef keys;
	double readMetric1 = 0;
	double readMetric2 = 0;
	double readMetric3 = 0;
	double readMetric4 = 0;

	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, keys, readMetric1, readMetric2, readMetric3, readMetric4);
	}
};

struct ReadHotSubRangeReply {
	static constexpr FileIdentifier file_identifier = 10424537;
	Arena arena;
	VectorRef<ReadHotRangeWithMetrics> readHotRanges;

	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, readHotRanges);
		if constexpr (Ar::isDeserializing) arena = ar.arena();
	}
};

struct ReadHotSubRangeRequest {
	static constexpr FileIdentifier file_identifier = 10259266;
	Arena arena;
	KeyRangeRef keys;
	ReplyPromise<ReadHotSubRangeReply> reply;
	uint8_t selector = 0;
	int32_t count = 1;

	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, keys, reply, selector, count);
		if constexpr (Ar::isDeserializing) arena = ar.arena();
	}
};

struct SplitRangeReply {
	static constexpr FileIdentifier file_identifier = 11813134;
	Arena arena;
	VectorRef<KeyRef> splitPoints;

	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, splitPoints);
		if constexpr (Ar::isDeserializing) arena = ar.arena();
	}
};

// Private stream: its tenant travels but is not checked.
struct SplitRangeRequest {
	static constexpr FileIdentifier file_identifier = 10725174;
	Arena arena;
	TenantInfo tenant;
	KeyRangeRef keys;
	int64_t chunkSize = 0;
	ReplyPromise<SplitRangeReply> reply;

	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, keys, chunkSize, reply, tenant);
		if constexpr (Ar::isDeserializing) arena = ar.arena();
	}
};
