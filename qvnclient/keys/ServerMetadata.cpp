// Codecs of the server-metadata records and keys and of the three-word record.
#include "qvnclient/keys/ServerMetadata.h"

#include "flow/actor/Assert.h"
#include "flow/serialize/BinaryReader.h"
#include "flow/serialize/ObjectSerializer.h"
#include "qvnclient/keys/SystemKeys.h"
#include "qvnclient/types/Tuple.h"

UID decodeServerMetadataKey(KeyRef key) {
	UNSTOPPABLE_ASSERT(serverMetadataKeys.begin.size() <= key.size());
	const Standalone<StringRef> id = Tuple::unpack(key.substr(serverMetadataKeys.begin.size())).getString(0);
	BinaryReader reader(id.begin(), id.size(), Unversioned());
	UID server;
	reader >> server;
	return server;
}

ServerMetadataRecord decodeServerMetadataValue(ValueRef value) {
	return ObjectReader::fromStringRef<ServerMetadataRecord>(value, IncludeVersion());
}

Value encodeThreeWordRecordValue(const ThreeWordRecord& record) {
	return ObjectWriter::toValue(record, IncludeVersion(currentProtocolVersion().withObjectFormFlag()));
}

ThreeWordRecord decodeThreeWordRecordValue(ValueRef value) {
	return ObjectReader::fromStringRef<ThreeWordRecord>(value, IncludeVersion());
}
