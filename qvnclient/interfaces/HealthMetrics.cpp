// The merge rule and the binary encoding of the health-metrics record.
#include "qvnclient/interfaces/HealthMetrics.h"

#include "flow/serialize/BinaryReader.h"
#include "flow/serialize/BinaryWriter.h"

void HealthMetrics::update(const HealthMetrics& other, bool copyDetail, bool keepDetail) {
	worstStorageQueue = other.worstStorageQueue;
	limitingStorageQueue = other.limitingStorageQueue;
	worstStorageDurabilityLag = other.worstStorageDurabilityLag;
	limitingStorageDurabilityLag = other.limitingStorageDurabilityLag;
	worstLogQueue = other.worstLogQueue;
	tpsLimit = other.tpsLimit;
	batchLimited = other.batchLimited;
	if (!keepDetail) {
		storageStats.clear();
		logQueue.clear();
	} else if (copyDetail && &other != this) {
		storageStats = other.storageStats;
		logQueue = other.logQueue;
	}
}

Standalone<StringRef> encodeHealthMetrics(const HealthMetrics& m) {
	BinaryWriter writer(IncludeVersion());
	writer << m.worstStorageQueue << m.worstStorageDurabilityLag << m.worstLogQueue << m.tpsLimit << m.batchLimited;
	writer << int32_t(m.storageStats.size());
	for (const auto& [id, stats] : m.storageStats)
		writer << id << stats.storageQueue << stats.storageDurabilityLag << stats.diskUsage << stats.cpuUsage;
	writer << int32_t(m.logQueue.size());
	for (const auto& [id, queue] : m.logQueue)
		writer << id << queue;
	writer << m.limitingStorageQueue << m.limitingStorageDurabilityLag;
	return writer.toValue();
}

HealthMetrics decodeHealthMetrics(StringRef bytes) {
	BinaryReader reader(bytes.begin(), bytes.size(), IncludeVersion());
	HealthMetrics m;
	reader >> m.worstStorageQueue >> m.worstStorageDurabilityLag >> m.worstLogQueue >> m.tpsLimit >> m.batchLimited;
	int32_t count = 0;
	reader >> count;
	for (int32_t i = 0; i < count; ++i) {
		UID id;
		HealthMetrics::StorageStats stats;
		reader >> id >> stats.storageQueue >> stats.storageDurabilityLag >> stats.diskUsage >> stats.cpuUsage;
		m.storageStats.try_emplace(id, stats);
	}
	reader >> count;
	for (int32_t i = 0; i < count; ++i) {
		UID id;
		int64_t queue = 0;
		reader >> id >> queue;
		m.logQueue.try_emplace(id, queue);
	}
	reader >> m.limitingStorageQueue >> m.limitingStorageDurabilityLag;
	return m;
}
