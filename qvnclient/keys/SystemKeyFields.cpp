// Big-endian versions and prefix skipping for system keys.
#include "qvnclient/keys/SystemKeyFields.h"

#include "flow/actor/Assert.h"

void writeBigEndianVersion(BinaryWriter& writer, Version version) {
	uint8_t* out = writer.writeBytes(8);
	for (int i = 7; i >= 0; --i, version = Version(uint64_t(version) >> 8))
		out[i] = uint8_t(version);
}

Version readBigEndianVersion(BinaryReader& reader) {
	const uint8_t* in = reader.readBytes(8);
	uint64_t version = 0;
	for (int i = 0; i < 8; ++i)
		version = (version << 8) | in[i];
	return Version(version);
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
