// The cluster controller's administration requests: forced recovery, shard moves and splits,
// system-data repair and storage audits. The system sends only ForceRecoveryRequest and
// TriggerAuditRequest; the others are read because the controller's interface is read whole.
#pragma once

#include <cstdint>
#include <vector>

#include "flow/memory/KeyValueRef.h"
#include "flow/net/NetworkAddress.h"
#include "flow/serialize/FileIdentifier.h"
#include "flow/serialize/Serializer.h"
#include "flow/util/UID.h"
#include "flow/util/Void.h"
#include "qvnclient/types/KeyRange.h"
#include "qvnclient/types/KeyValueStoreType.h"
#include "qvnrpc/rpc/ReplyPromise.h"
#include "qvnrpc/transport/AddressWireForm.h"

// A storage audit's kind: a code the caller chooses and the cluster interprets.
using AuditType = uint8_t;

struct ForceRecoveryRequest {
	static constexpr FileIdentifier file_identifier = 14821350;

	Key targetId;
	ReplyPromise<Void> reply;

	ForceRecoveryRequest() = default;
	explicit ForceRecoveryRequest(Key targetId) : targetId(std::move(targetId)) {}

	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, targetId, reply);
	}
};

struct MoveShardRequest {
	static constexpr FileIdentifier file_identifier = 2799592;

	KeyRange shard;
	std::vector<NetworkAddress> addresses;
	ReplyPromise<Void> reply;

	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, shard, addresses, reply);
	}
};

struct RepairSystemDataRequest {
	static constexpr FileIdentifier file_identifier = 2799593;

	ReplyPromise<Void> reply;

	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, reply);
	}
};

struct SplitShardReply {
	static constexpr FileIdentifier file_identifier = 1384440;

	std::vector<KeyRange> shards;

	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, shards);
	}
};

struct SplitShardRequest {
	static constexpr FileIdentifier file_identifier = 1384443;

	KeyRange shard;
	int32_t num = 0;
	ReplyPromise<SplitShardReply> reply;

	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, shard, num, reply);
	}
};

// Starts a storage audit (answered with its id) or cancels one (answered with the same id).
// Declared in the record's own order; the wire order is auditType, range, auditId, cancel,
// reply, storageEngine.
struct TriggerAuditRequest {
	static constexpr FileIdentifier file_identifier = 1384445;

	UID auditId;
	AuditType auditType = 0;
	KeyRange range;
	// The end marker unless given; a table without its field reads 0.
	KeyValueStoreType storageEngine;
	bool cancel = false;
	ReplyPromise<UID> reply;

	TriggerAuditRequest() = default;
	// A new audit of `range`.
	TriggerAuditRequest(AuditType auditType, KeyRange range, KeyValueStoreType storageEngine)
	    : auditType(auditType), range(std::move(range)), storageEngine(storageEngine) {}
	// The cancellation of audit `auditId`.
	TriggerAuditRequest(AuditType auditType, UID auditId) : auditId(auditId), auditType(auditType), cancel(true) {}

	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, auditType, range, auditId, cancel, reply, storageEngine);
	}
};
