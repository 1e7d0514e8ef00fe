// Codecs of the fast-restore trigger value and request keys.
#include "qvnclient/FastRestoreKeys.h"

#include "flow/BinaryReader.h"
#include "flow/BinaryWriter.h"
#include "qvnclient/SystemKeys.h"
#include "qvnclient/SystemValueVersions.h"

Value encodeRestoreRequestTriggerValue(UID randomUid, int numRequests) {
	BinaryWriter writer(IncludeVersion(systemValueTagVersion));
	writer << int32_t(numRequests) << randomUid;
	return writer.toValue();
}

int decodeRestoreRequestTriggerValue(ValueRef value) {
	BinaryReader reader(value.begin(), value.size(), IncludeVersion());
	int32_t numRequests;
	UID randomUid;
	reader >> numRequests >> randomUid;
	return numRequests;
}

Key encodeRestoreRequestKey(int index) {
	BinaryWriter writer(Unversioned());
	writer.serializeBytes(restoreRequestKeys.begin);
	writer << int32_t(index);
	return writer.toValue();
}
