// Which latency sketches of a storage-server / testing-storage-server pair's TSSMetrics each
// storage read kind feeds. Include this header (not only the record's) wherever a read's
// latencies are added, so that every read kind finds its sketches.
#pragma once

#include "qvnclient/interfaces/StorageReadMessages.h"
#include "qvnrpc/loadbalance/TSSMetrics.h"

inline TSSLatencySlot tssLatencySlot(const GetValueRequest&) {
	return TSSLatencySlot::GetValue;
}
inline TSSLatencySlot tssLatencySlot(const GetKeyRequest&) {
	return TSSLatencySlot::GetKey;
}
inline TSSLatencySlot tssLatencySlot(const GetKeyValuesRequest&) {
	return TSSLatencySlot::GetKeyValues;
}
inline TSSLatencySlot tssLatencySlot(const GetMappedKeyValuesRequest&) {
	return TSSLatencySlot::GetMappedKeyValues;
}
