// Server-metadata and three-word records by example; damaged values end in decoding errors.
#include "qvnclient/keys/ServerMetadata.h"

#include <string>

#include "flow/serialize/BinaryWriter.h"
#include "flow/serialize/ObjectSerializer.h"
#include "flow/actor/UnitTest.h"
#include "flow/actor/ErrorCodeOf.h"
#include "qvnclient/keys/SystemKeys.h"
#include "qvnclient/types/Tuple.h"

TEST_CASE("/SystemData/serverMetadata") {
	const UID server(0x0102030405060708ULL, 9);
	BinaryWriter idBytes(Unversioned());
	idBytes << server.first() << server.second();
	const Key key(StringRef(serverMetadataKeys.begin.toString() + Tuple().append(idBytes.toValue()).pack().toString()));
	ASSERT(decodeServerMetadataKey(key) == server);

	ServerMetadataRecord record;
	record.doubleValue = 2.5;
	record.engineKind = KeyValueStoreType::SSD_BTREE_V2;
	const Value stored = ObjectWriter::toValue(record, IncludeVersion());
	const ServerMetadataRecord read = decodeServerMetadataValue(stored);
	ASSERT(read.doubleValue == 2.5 && read.engineKind == KeyValueStoreType::SSD_BTREE_V2);
	ASSERT(decodeServerMetadataValue(ObjectWriter::toValue(ServerMetadataRecord(), IncludeVersion())).engineKind ==
	       KeyValueStoreType::END);
	co_return Void();
}

TEST_CASE("/SystemData/threeWordRecord") {
	const ThreeWordRecord record{1, 0xffffffffffffffffULL, 3};
	const Value value = encodeThreeWordRecordValue(record);
	ASSERT(value[7] & 0x10); // the object-form flag
	ASSERT(decodeThreeWordRecordValue(value) == record);
	std::string bytes = value.toString();
	auto allowed = [](int code) {
		return code == 0 || code == error_code_serialization_failed ||
		       code == error_code_incompatible_protocol_version || code == error_code_internal_error;
	};
	for (size_t n = 0; n < bytes.size(); ++n)
		ASSERT(allowed(errorCodeOf([&] { decodeThreeWordRecordValue(StringRef(bytes).substr(0, int(n))); })));
	for (size_t i = 0; i < bytes.size(); ++i) {
		bytes[i] ^= char(0xff);
		ASSERT(allowed(errorCodeOf([&] { decodeThreeWordRecordValue(StringRef(bytes)); })));
		bytes[i] ^= char(0xff);
	}
	co_return Void();
}
