// TSSMetrics: the latency record of one storage-server / testing-storage-server pair, into which
// every compared read of the four sketched kinds adds both sides' latencies. The database
// context owns one per pair and reports the sketches periodically.
#pragma once

#include "flow/util/Reference.h"
#include "qvnclient/interfaces/StorageReadMessages.h"
#include "qvnrpc/metrics/DDSketch.h"

struct TSSMetrics : ThreadUnsafeReferenceCounted<TSSMetrics> {
	static constexpr double sketchErrorGuarantee = 0.005;

	DDSketch SSgetValueLatency{sketchErrorGuarantee};
	DDSketch SSgetKeyLatency{sketchErrorGuarantee};
	DDSketch SSgetKeyValuesLatency{sketchErrorGuarantee};
	DDSketch SSgetMappedKeyValuesLatency{sketchErrorGuarantee};
	DDSketch TSSgetValueLatency{sketchErrorGuarantee};
	DDSketch TSSgetKeyLatency{sketchErrorGuarantee};
	DDSketch TSSgetKeyValuesLatency{sketchErrorGuarantee};
	DDSketch TSSgetMappedKeyValuesLatency{sketchErrorGuarantee};

	// Latencies in seconds; other request kinds record nothing.
	void addLatencies(const GetValueRequest&, double ssLatency, double tssLatency);
	void addLatencies(const GetKeyRequest&, double ssLatency, double tssLatency);
	void addLatencies(const GetKeyValuesRequest&, double ssLatency, double tssLatency);
	void addLatencies(const GetMappedKeyValuesRequest&, double ssLatency, double tssLatency);
	template <class Request>
	void addLatencies(const Request&, double, double) {}
};
