// Codecs of the fast-restore trigger value, request keys and request records.
#include "qvnclient/keys/FastRestoreKeys.h"

#include "flow/serialize/BinaryReader.h"
#include "flow/serialize/BinaryWriter.h"
#include "flow/util/Format.h"
#include "qvnclient/keys/SystemKeyFields.h"
#include "qvnclient/keys/SystemKeys.h"
#include "qvnclient/keys/SystemValueVersions.h"

Value encodeRestoreRequestTriggerValue(UID randomUid, int numRequests) {
	BinaryWriter writer(IncludeVersion(systemValueTagVersion));
	writer << int32_t(numRequests) << randomUid;
	return writer.toValue();
}

int decodeRestoreRequestTriggerValue(ValueRef value) {
	return std::get<0>(readVersionedValue<int32_t, UID>(value));
}

Key encodeRestoreRequestKey(int index) {
	BinaryWriter writer(Unversioned());
	writer.serializeBytes(restoreRequestKeys.begin);
	writer << int32_t(index);
	return writer.toValue();
}

Value encodeRestoreRequestValue(const FastRestoreRequest& request) {
	return BinaryWriter::toValue(request, IncludeVersion(systemValueTagVersion));
}

std::string FastRestoreRequest::toString() const {
	return format("index:%d tagName:%s proxy:%s targetVersion:%lld range:%s randomUid:%s addPrefix:%s removePrefix:%s",
	              index, printable(tagName).c_str(), proxy.present() ? proxy.get().c_str() : "",
	              (long long)targetVersion, range.toString().c_str(), randomUid.toString().c_str(),
	              printable(addPrefix).c_str(), printable(removePrefix).c_str());
}
