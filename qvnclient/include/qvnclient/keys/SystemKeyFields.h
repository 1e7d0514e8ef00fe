// The fields of system keys built under a fixed prefix and of the values beside them, shared by the
// change-feed and blob codecs: keys store no protocol version (both sides assume one), a version
// inside a key is big-endian so that the keys of one object sort by version, and values lead with
// the version they were written with.
#pragma once

#include "flow/serialize/BinaryReader.h"
#include "flow/serialize/BinaryWriter.h"
#include "qvnclient/types/Key.h"
#include "qvnclient/types/Version.h"
#include "flow/util/ProtocolVersion.h"

void writeBigEndianVersion(BinaryWriter& writer, Version version);
Version readBigEndianVersion(BinaryReader& reader);

// The key's bytes after the first prefix-length bytes, which are skipped, not compared; a key
// shorter than the prefix is an internal error that cannot be switched off.
StringRef afterPrefix(KeyRef key, KeyRef prefix);

// A reader over the key's fields after `prefix`, which assume `version`.
BinaryReader keyFieldReader(KeyRef key, KeyRef prefix, ProtocolVersion version);

// A reader over a stored value, which leads with its own protocol version.
BinaryReader storedValueReader(ValueRef value);

// `fields` in order, behind `version`.
template <class... Fields>
Value versionedValue(ProtocolVersion version, const Fields&... fields) {
	BinaryWriter writer(IncludeVersion(version));
	(writer << ... << fields);
	return writer.toValue();
}
