// HealthMetrics and the GRV proxy's health-metrics request and reply: seven cluster-wide figures
// and, when asked for, one record per storage server and one queue figure per log server. The
// reply carries the record in its versioned binary encoding, decoded on arrival.
#pragma once

#include <cstdint>
#include <map>

#include "flow/memory/Standalone.h"
#include "flow/memory/StringRef.h"
#include "flow/util/UID.h"
#include "qvnrpc/rpc/ReplyPromise.h"

struct HealthMetrics {
	struct StorageStats {
		int64_t storageQueue = 0;
		int64_t storageDurabilityLag = 0;
		double diskUsage = 0;
		double cpuUsage = 0;

		bool operator==(const StorageStats&) const = default;
	};

	int64_t worstStorageQueue = 0;
	int64_t limitingStorageQueue = 0;
	int64_t worstStorageDurabilityLag = 0;
	int64_t limitingStorageDurabilityLag = 0;
	int64_t worstLogQueue = 0;
	double tpsLimit = 0;
	bool batchLimited = false;
	std::map<UID, StorageStats> storageStats;
	std::map<UID, int64_t> logQueue;

	// Takes the seven figures from `other`; the per-server maps are emptied without keepDetail,
	// replaced by `other`'s with copyDetail, and kept otherwise.
	void update(const HealthMetrics& other, bool copyDetail, bool keepDetail);

	bool operator==(const HealthMetrics&) const = default;
};

// The record's versioned binary form: the version, five figures, the maps (each a signed count and
// its entries in order), then the two limiting figures.
Standalone<StringRef> encodeHealthMetrics(const HealthMetrics& metrics);
// Fails with incompatible_protocol_version on a bad version and serialization_failed on bytes
// that end early; a repeated server keeps its first entry.
HealthMetrics decodeHealthMetrics(StringRef bytes);

struct GetHealthMetricsReply {
	static constexpr FileIdentifier file_identifier = 11544290;

	Standalone<StringRef> encodedMetrics;
	HealthMetrics healthMetrics;

	explicit GetHealthMetricsReply(const HealthMetrics& metrics = HealthMetrics()) { update(metrics, true, true); }

	void update(const HealthMetrics& metrics, bool copyDetail, bool keepDetail) {
		healthMetrics.update(metrics, copyDetail, keepDetail);
		encodedMetrics = encodeHealthMetrics(healthMetrics);
	}

	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, encodedMetrics);
		if constexpr (Ar::isDeserializing) healthMetrics = decodeHealthMetrics(encodedMetrics);
	}
};

struct GetHealthMetricsRequest {
	static constexpr FileIdentifier file_identifier = 11403900;

	ReplyPromise<GetHealthMetricsReply> reply;
	bool detailed = false;

	GetHealthMetricsRequest() = default;
	explicit GetHealthMetricsRequest(bool detailed) : detailed(detailed) {}

	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, reply, detailed);
	}
};
