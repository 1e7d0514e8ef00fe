// Latency recording of testing-storage-server pairs.
#include "qvnclient/types/TSSMetrics.h"

void TSSMetrics::addLatencies(const GetValueRequest&, double ssLatency, double tssLatency) {
	SSgetValueLatency.addSample(ssLatency);
	TSSgetValueLatency.addSample(tssLatency);
}

void TSSMetrics::addLatencies(const GetKeyRequest&, double ssLatency, double tssLatency) {
	SSgetKeyLatency.addSample(ssLatency);
	TSSgetKeyLatency.addSample(tssLatency);
}

void TSSMetrics::addLatencies(const GetKeyValuesRequest&, double ssLatency, double tssLatency) {
	SSgetKeyValuesLatency.addSample(ssLatency);
	TSSgetKeyValuesLatency.addSample(tssLatency);
}

void TSSMetrics::addLatencies(const GetMappedKeyValuesRequest&, double ssLatency, double tssLatency) {
	SSgetMappedKeyValuesLatency.addSample(ssLatency);
	TSSgetMappedKeyValuesLatency.addSample(tssLatency);
}
