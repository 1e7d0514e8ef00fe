// TSSMetrics: the record of one storage-server / testing-storage-server (TSS) pair that every
// comparison of the pair's replies adds to: request, error, timeout and mismatch counters, errors
// by code, both sides' latencies of the four sketched read kinds, and the detailed mismatches
// waiting to be stored. The database context owns one per pair and reports it periodically;
// TSSEndpointData is how the queue model knows a storage endpoint's partner.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "flow/util/NonCopyable.h"
#include "flow/util/Reference.h"
#include "flow/util/UID.h"
#include "qvnrpc/metrics/Counter.h"
#include "qvnrpc/metrics/DDSketch.h"
#include "qvnrpc/transport/Endpoint.h"

struct DetailedTSSMismatch {
	UID mismatchId;
	double timestamp = 0;
	std::string traceString;
};

// Which pair of latency sketches a request kind feeds. A request type takes part by an overload
// `int tssLatencySlot(const Request&)`, found by argument-dependent lookup, returning one of these;
// kinds without one record no latencies.
enum class TSSLatencySlot : int { GetValue = 0, GetKey = 1, GetKeyValues = 2, GetMappedKeyValues = 3 };

struct TSSMetrics : ThreadUnsafeReferenceCounted<TSSMetrics>, NonCopyable {
	static constexpr double sketchErrorGuarantee = 0.005;

	CounterCollection cc{"TSSClientMetrics"};
	Counter requests{"Requests", cc};
	Counter streamComparisons{"StreamComparisons", cc};
	Counter ssErrors{"SSErrors", cc};
	Counter tssErrors{"TSSErrors", cc};
	Counter tssTimeouts{"TSSTimeouts", cc};
	Counter mismatches{"Mismatches", cc};

	DDSketch SSgetValueLatency{sketchErrorGuarantee};
	DDSketch SSgetKeyLatency{sketchErrorGuarantee};
	DDSketch SSgetKeyValuesLatency{sketchErrorGuarantee};
	DDSketch SSgetMappedKeyValuesLatency{sketchErrorGuarantee};
	DDSketch TSSgetValueLatency{sketchErrorGuarantee};
	DDSketch TSSgetKeyLatency{sketchErrorGuarantee};
	DDSketch TSSgetKeyValuesLatency{sketchErrorGuarantee};
	DDSketch TSSgetMappedKeyValuesLatency{sketchErrorGuarantee};

	std::unordered_map<int, uint64_t> ssErrorsByCode;
	std::unordered_map<int, uint64_t> tssErrorsByCode;
	std::vector<DetailedTSSMismatch> detailedMismatches;

	void ssError(int code);
	void tssError(int code);
	void addMismatchDetail(UID mismatchId, double time, std::string traceString);
	// Latencies in seconds.
	void addLatencies(TSSLatencySlot slot, double ssLatency, double tssLatency);
	template <class Request>
	void addLatencies(const Request& request, double ssLatency, double tssLatency) {
		if constexpr (requires { tssLatencySlot(request); })
			addLatencies(TSSLatencySlot(tssLatencySlot(request)), ssLatency, tssLatency);
	}
};

struct TSSEndpointData {
	UID tssId;
	Endpoint endpoint;
	Reference<TSSMetrics> metrics;
};
