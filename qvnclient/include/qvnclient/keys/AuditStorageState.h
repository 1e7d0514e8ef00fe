// AuditStorageState: the stored state of one storage audit under "\xff/audits/". Only the object
// form and the defaults are fixed here; the audit machinery that fills it is the cluster's.
#pragma once

#include <cstdint>
#include <string>

#include "flow/serialize/FileIdentifier.h"
#include "flow/serialize/Serializer.h"
#include "flow/util/UID.h"
#include "qvnclient/types/KeyRange.h"
#include "qvnclient/types/KeyValueStoreType.h"

struct AuditStorageState {
	static constexpr FileIdentifier file_identifier = 13804340;

	UID id;
	UID auditServerId;
	KeyRange range;
	uint8_t type = 0;
	uint8_t phase = 0;
	std::string error;
	UID ddId;
	// The end marker (8) until read.
	KeyValueStoreType engineType;

	bool operator==(const AuditStorageState& other) const {
		return id == other.id && auditServerId == other.auditServerId && range == other.range && type == other.type &&
		       phase == other.phase && error == other.error && ddId == other.ddId &&
		       engineType.storeType() == other.engineType.storeType();
	}

	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, id, auditServerId, range, type, phase, error, ddId, engineType);
	}
};
