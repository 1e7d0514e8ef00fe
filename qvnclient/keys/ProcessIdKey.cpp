// Codec of the process-id keys.
#include "qvnclient/keys/ProcessIdKey.h"

#include "flow/serialize/BinaryReader.h"
#include "flow/serialize/BinaryWriter.h"
#include "qvnclient/keys/SystemKeyFields.h"

// Keys carry no version; the current one lets the archives take byte strings.
Key encodeProcessIdKey(KeyRef prefix, StringRef processId) {
	BinaryWriter writer(PresetVersion(currentProtocolVersion()));
	writer.serializeBytes(prefix);
	writer << processId;
	return writer.toValue();
}

Key decodeProcessIdKey(KeyRef key, KeyRef prefix) {
	const StringRef field = afterPrefix(key, prefix);
	BinaryReader reader(field.begin(), field.size(), PresetVersion(currentProtocolVersion()));
	Key processId;
	reader >> processId;
	return processId;
}
