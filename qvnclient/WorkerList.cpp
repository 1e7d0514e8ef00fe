// Codecs of the worker-list keys and values.
#include "qvnclient/WorkerList.h"

#include "flow/BinaryReader.h"
#include "flow/BinaryWriter.h"
#include "qvnclient/ProcessIdKey.h"
#include "qvnclient/SystemKeys.h"
#include "qvnclient/SystemValueVersions.h"

Key encodeWorkerListKey(StringRef processId) {
	return encodeProcessIdKey(workerListPrefix, processId);
}

Key decodeWorkerListKey(KeyRef key) {
	return decodeProcessIdKey(key, workerListPrefix);
}

Value encodeWorkerListValue(const ProcessData& worker) {
	return BinaryWriter::toValue(worker, IncludeVersion(systemValueBaseVersion));
}

ProcessData decodeWorkerListValue(ValueRef value) {
	return BinaryReader::fromStringRef<ProcessData>(value, IncludeVersion());
}
