// Codecs of the worker-list keys and values.
#include "qvnclient/keys/WorkerList.h"

#include "flow/serialize/BinaryReader.h"
#include "flow/serialize/BinaryWriter.h"
#include "qvnclient/keys/ProcessIdKey.h"
#include "qvnclient/keys/SystemKeyFields.h"
#include "qvnclient/keys/SystemKeys.h"
#include "qvnclient/keys/SystemValueVersions.h"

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
	return readVersionedValue<ProcessData>(value);
}
