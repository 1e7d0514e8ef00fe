// Two small records stored in object form: the metadata of a storage server under
// "\xff/serverMetadata/" (a tuple-packed server UID), which these tools only read, and a record
// of three 64-bit words.
#pragma once

#include <cstdint>

#include "flow/serialize/FileIdentifier.h"
#include "flow/serialize/Serializer.h"
#include "flow/util/UID.h"
#include "qvnclient/types/Key.h"
#include "qvnclient/types/KeyValueStoreType.h"

struct ServerMetadataRecord {
	static constexpr FileIdentifier file_identifier = 732123;

	double doubleValue = 0;
	KeyValueStoreType engineKind;

	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, doubleValue, engineKind);
	}
};

struct ThreeWordRecord {
	static constexpr FileIdentifier file_identifier = 13943914;

	uint64_t word0 = 0;
	uint64_t word1 = 0;
	uint64_t word2 = 0;

	bool operator==(const ThreeWordRecord&) const = default;

	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, word0, word1, word2);
	}
};

// The server UID in the key's tuple, whose first element is the UID's 16 bytes.
UID decodeServerMetadataKey(KeyRef key);
ServerMetadataRecord decodeServerMetadataValue(ValueRef value);

// Written at the current protocol version with the object-form flag.
Value encodeThreeWordRecordValue(const ThreeWordRecord& record);
ThreeWordRecord decodeThreeWordRecordValue(ValueRef value);
