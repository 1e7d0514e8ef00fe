// Values that lead with a protocol version lacking the object-form flag yet are always in object
// form after it (the blob-range change log, blob worker entries). Readers take them with an
// ObjectReader over the whole value, which checks the version first.
#pragma once

#include "flow/serialize/BinaryWriter.h"
#include "flow/serialize/ObjectSerializer.h"
#include "qvnclient/types/Key.h"

template <HasFileIdentifier T>
Value encodeObjectWithPlainVersion(const T& record, ProtocolVersion version) {
	ObjectWriter message(PresetVersion(version));
	message.serialize(record);
	BinaryWriter writer(IncludeVersion(version));
	writer.serializeBytes(message.getData(), message.getLength());
	return writer.toValue();
}
