// The fields of system keys built under a fixed prefix and of the values beside them, shared by the
// system keyspace codecs: keys store no protocol version (both sides assume one), a version
// inside a key is big-endian so that the keys of one object sort by version, and values lead with
// the version they were written with.
#pragma once

#include <tuple>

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

// `Fields` read in order: one alone, several as a tuple. A field that refers to memory must be a
// Standalone, since the reader's memory goes with the reader.
template <class... Fields>
auto readFields(BinaryReader& reader) {
	std::tuple<Fields...> fields;
	std::apply([&](auto&... field) { (reader >> ... >> field); }, fields);
	if constexpr (sizeof...(Fields) == 1)
		return std::get<0>(std::move(fields));
	else
		return fields;
}

// The fields after `prefix` in a key that stores them without a version.
template <class... Fields>
auto readUnversionedKeyFields(KeyRef key, KeyRef prefix) {
	const StringRef rest = afterPrefix(key, prefix);
	BinaryReader reader(rest.begin(), rest.size(), Unversioned());
	return readFields<Fields...>(reader);
}

// The fields that versionedValue(version, fields...) wrote, whatever version it wrote.
template <class... Fields>
auto readVersionedValue(ValueRef value) {
	BinaryReader reader = storedValueReader(value);
	return readFields<Fields...>(reader);
}
