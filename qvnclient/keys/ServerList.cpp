// Codecs of the server-list keys and of the process-class keys and values.
#include "qvnclient/keys/ServerList.h"

#include "flow/serialize/BinaryReader.h"
#include "flow/serialize/BinaryWriter.h"
#include "qvnclient/keys/MutationLogKeys.h"
#include "qvnclient/keys/ProcessIdKey.h"
#include "qvnclient/keys/SystemKeyFields.h"
#include "qvnclient/keys/SystemKeys.h"
#include "qvnclient/keys/SystemValueVersions.h"

namespace {
UID uidAfterPrefix(KeyRef key, KeyRef prefix) {
	const StringRef field = afterPrefix(key, prefix);
	BinaryReader reader(field.begin(), field.size(), Unversioned());
	UID id;
	reader >> id;
	return id;
}
} // namespace

Key encodeServerListKey(UID server) {
	return encodeUidPrefixedKey(serverListPrefix, server);
}

UID decodeServerListKey(KeyRef key) {
	return uidAfterPrefix(key, serverListPrefix);
}

Key encodeProcessClassKey(StringRef processId) {
	return encodeProcessIdKey(processClassPrefix, processId);
}

Key decodeProcessClassKey(KeyRef key) {
	return decodeProcessIdKey(key, processClassPrefix);
}

UID decodeProcessClassKeyOld(KeyRef key) {
	return uidAfterPrefix(key, processClassPrefix);
}

Value encodeProcessClassValue(const ProcessClass& processClass) {
	return BinaryWriter::toValue(processClass, IncludeVersion(systemValueBaseVersion));
}

ProcessClass decodeProcessClassValue(ValueRef value) {
	return readVersionedValue<ProcessClass>(value);
}
