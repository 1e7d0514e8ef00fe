// Codecs of the server-assignment keys and values and of data-move ids.
#include "qvnclient/keys/ServerKeys.h"

#include "flow/actor/Assert.h"
#include "flow/serialize/BinaryReader.h"
#include "flow/serialize/BinaryWriter.h"
#include "flow/actor/DeterministicRandom.h"
#include "flow/trace/Trace.h"
#include "qvnclient/keys/KeyServers.h"
#include "qvnclient/keys/SystemKeyFields.h"
#include "qvnclient/keys/SystemKeys.h"
#include "qvnclient/keys/SystemValueVersions.h"

namespace {
// The server's UID after the prefix; a key ending inside it fails in the reader.
UID serverOfKey(KeyRef key) {
	return readUnversionedKeyFields<UID>(key, serverKeysPrefix);
}
} // namespace

Key encodeServerKeysKey(UID server, KeyRef key) {
	BinaryWriter writer(Unversioned());
	writer.serializeBytes(serverKeysPrefix);
	writer << server.first() << server.second();
	writer.serializeBytes("/"_sr);
	writer.serializeBytes(key);
	return writer.toValue();
}

Key encodeServerKeysPrefixFor(UID server) {
	return encodeServerKeysKey(server, KeyRef());
}

UID decodeServerKeysKey(KeyRef key) {
	return serverOfKey(key);
}

std::pair<UID, Key> decodeServerKeysKeyAndBegin(KeyRef key) {
	const UID server = serverOfKey(key);
	// The "/" after the UID is skipped unread.
	const int begin = serverKeysPrefix.size() + 16 + 1;
	return {server, Key(key.substr(std::min(begin, key.size())))};
}

Value encodeServerKeysValue(UID dataMoveId) {
	if (dataMoveId.first() == 0 && dataMoveId.second() == 0) return Value(serverKeysFalse);
	return BinaryWriter::toValue(dataMoveId, IncludeVersion(systemValueShardIdVersion));
}

void decodeServerKeysValue(ValueRef value, bool& assigned, bool& emptyRange, uint8_t& dataMoveType, UID& dataMoveId) {
	dataMoveType = 0;
	if (value == serverKeysFalse) {
		assigned = emptyRange = false;
		dataMoveId = UID();
	} else if (value == serverKeysTrue || value == serverKeysTrueEmptyRange) {
		assigned = true;
		emptyRange = value == serverKeysTrueEmptyRange;
		dataMoveId = anonymousShardId;
	} else {
		BinaryReader reader(value.begin(), value.size(), IncludeVersion());
		ASSERT(reader.protocolVersion().hasShardEncodeLocationMetaData());
		reader >> dataMoveId;
		decodeDataMoveId(dataMoveId, assigned, emptyRange, dataMoveType);
	}
}

bool serverHasKey(ValueRef value) {
	bool assigned, emptyRange;
	uint8_t type;
	UID id;
	decodeServerKeysValue(value, assigned, emptyRange, type, id);
	return assigned;
}

UID newDataMoveId(uint64_t physicalShardId, bool assignEmptyRange, uint8_t dataMoveType, bool unassignShard) {
	uint64_t second;
	if (assignEmptyRange) {
		second = emptyShardId;
	} else if (unassignShard) {
		second = 0;
	} else {
		// Never one of the words that mean something else.
		do {
			second = (deterministicRandom()->rawUInt64() & ~uint64_t(0xff)) | dataMoveType;
		} while (second == 0 || second == emptyShardId || second == anonymousShardId.second());
	}
	return UID(physicalShardId, second);
}

void decodeDataMoveId(UID dataMoveId, bool& assigned, bool& emptyRange, uint8_t& dataMoveType) {
	dataMoveType = 0;
	assigned = dataMoveId.second() != 0;
	emptyRange = dataMoveId.second() == emptyShardId;
	if (emptyRange || !assigned || dataMoveId == anonymousShardId) return;
	dataMoveType = uint8_t(dataMoveId.second() & 0xff);
	if (dataMoveType >= 3) {
		TraceEvent(SevError, "DecodeDataMoveIdInvalid")
		    .detail("DataMoveID", dataMoveId.toString())
		    .detail("DataMoveType", int(dataMoveType))
		    .detail("Assigned", assigned)
		    .detail("EmptyRange", emptyRange);
	}
}
