// Big-endian versions and prefix skipping for system keys.
#include "qvnclient/keys/SystemKeyFields.h"

#include "flow/actor/Assert.h"
#include "flow/util/BigEndian.h"

void writeBigEndianVersion(BinaryWriter& writer, Version version) {
	writeBigEndian(writer.writeBytes(8), uint64_t(version));
}

Version readBigEndianVersion(BinaryReader& reader) {
	return Version(readBigEndian<uint64_t>(reader.readBytes(8)));
}

StringRef afterPrefix(KeyRef key, KeyRef prefix) {
	UNSTOPPABLE_ASSERT(prefix.size() <= key.size());
	return key.substr(prefix.size());
}

BinaryReader keyFieldReader(KeyRef key, KeyRef prefix, ProtocolVersion version) {
	const StringRef rest = afterPrefix(key, prefix);
	return BinaryReader(rest.begin(), rest.size(), PresetVersion(version));
}

BinaryReader storedValueReader(ValueRef value) {
	return BinaryReader(value.begin(), value.size(), IncludeVersion());
}
