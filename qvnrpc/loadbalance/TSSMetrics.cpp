// Counting into a storage-server / testing-storage-server pair's record.
#include "qvnrpc/loadbalance/TSSMetrics.h"

void TSSMetrics::ssError(int code) {
	++ssErrors;
	++ssErrorsByCode[code];
}

void TSSMetrics::tssError(int code) {
	++tssErrors;
	++tssErrorsByCode[code];
}

void TSSMetrics::addMismatchDetail(UID mismatchId, double time, std::string traceString) {
	detailedMismatches.push_back(DetailedTSSMismatch{mismatchId, time, std::move(traceString)});
}

void TSSMetrics::addLatencies(TSSLatencySlot slot, double ssLatency, double tssLatency) {
	switch (slot) {
	case TSSLatencySlot::GetValue:
		SSgetValueLatency.addSample(ssLatency);
		TSSgetValueLatency.addSample(tssLatency);
		break;
	case TSSLatencySlot::GetKey:
		SSgetKeyLatency.addSample(ssLatency);
		TSSgetKeyLatency.addSample(tssLatency);
		break;
	case TSSLatencySlot::GetKeyValues:
		SSgetKeyValuesLatency.addSample(ssLatency);
		TSSgetKeyValuesLatency.addSample(tssLatency);
		break;
	case TSSLatencySlot::GetMappedKeyValues:
		SSgetMappedKeyValuesLatency.addSample(ssLatency);
		TSSgetMappedKeyValuesLatency.addSample(tssLatency);
		break;
	}
}
