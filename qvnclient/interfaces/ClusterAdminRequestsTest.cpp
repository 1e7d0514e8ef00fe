// The administration requests through the object form: the audit request's wire order and its
// storage-engine default, every request's absent-member reading, and the reply identifiers.
#include "qvnclient/interfaces/ClusterAdminRequests.h"

#include <vector>

#include "flow/actor/ErrorOr.h"
#include "flow/actor/UnitTest.h"
#include "support/HandAssembledMessage.h"
#include "support/TestTransport.h"

namespace {

KeyRange rangeOf(StringRef begin, StringRef end) {
	return KeyRange(KeyRangeRef(begin, end));
}

// A TriggerAuditRequest whose table holds only member 5, as an empty table.
Standalone<StringRef> auditWithEmptyEngineTable() {
	HandAssembledMessage message(TriggerAuditRequest::file_identifier);
	const uint32_t root = message.table({6, 8, 4});
	message.root(root);
	const uint32_t request = message.table({16, 8, 0, 0, 0, 0, 0, 4});
	message.offsetTo(root + 4, request);
	message.offsetTo(request + 4, message.table({4, 4}));
	return message.toStringRef();
}

} // namespace

TEST_CASE("/qvnclient/interfaces/ClusterAdminRequests/triggerAudit") {
	ensureTestTransport();
	TriggerAuditRequest audit(5, rangeOf("a"_sr, "b"_sr), KeyValueStoreType(KeyValueStoreType::MEMORY));
	audit.auditId = UID(7, 8);
	Standalone<StringRef> bytes = objectBytes(audit);
	ASSERT_EQ(read_file_identifier(bytes.begin()), 1384445u);
	ASSERT(messageTableVTable(bytes) == (std::vector<uint16_t>{16, 34, 32, 20, 4, 33, 24, 28}));
	TriggerAuditRequest read = objectRead<TriggerAuditRequest>(bytes);
	ASSERT(read.auditType == 5 && read.range == audit.range && read.auditId == UID(7, 8) && !read.cancel);
	ASSERT(read.storageEngine == KeyValueStoreType::MEMORY);
	ASSERT(read.reply.getRawEndpoint().token == audit.reply.getRawEndpoint().token);

	const TriggerAuditRequest cancel(5, UID(7, 8));
	read = objectRead<TriggerAuditRequest>(objectBytes(cancel));
	ASSERT(read.cancel && read.range.empty() && read.storageEngine == KeyValueStoreType::END);

	// Member 5: absent reads the end marker, an empty table 0.
	const struct {
		Standalone<StringRef> message;
		KeyValueStoreType::StoreType engine;
	} engines[] = {{emptyTableMessage(1384445), KeyValueStoreType::END},
	               {emptyRootMessage(1384445), KeyValueStoreType::END},
	               {auditWithEmptyEngineTable(), KeyValueStoreType::StoreType(0)}};
	for (const auto& [message, engine] : engines) {
		read = objectRead<TriggerAuditRequest>(message);
		ASSERT(read.storageEngine == engine);
		ASSERT(read.auditType == 0 && !read.cancel && !read.auditId.isValid() && read.range.empty());
		ASSERT(read.reply.canBeSet() && !read.reply.getRawEndpoint().token.isValid());
	}
	co_return Void();
}

TEST_CASE("/qvnclient/interfaces/ClusterAdminRequests/roundTrips") {
	ensureTestTransport();
	ForceRecoveryRequest recovery(Key("dc1"_sr));
	ASSERT(objectRead<ForceRecoveryRequest>(objectBytes(recovery)).targetId == recovery.targetId);
	ASSERT(objectRead<ForceRecoveryRequest>(objectBytes(ForceRecoveryRequest())).targetId.empty());

	// The system never writes these; the writer stands in for the cluster controller's.
	MoveShardRequest move;
	move.shard = rangeOf("k"_sr, "m"_sr);
	move.addresses = {NetworkAddress::parse("1.2.3.4:5"), NetworkAddress::parse("[::1]:6:tls")};
	MoveShardRequest moved = objectRead<MoveShardRequest>(objectBytes(move));
	ASSERT(moved.shard == move.shard && moved.addresses == move.addresses);
	SplitShardRequest split;
	split.shard = rangeOf("k"_sr, "m"_sr);
	split.num = 3;
	ASSERT_EQ(objectRead<SplitShardRequest>(objectBytes(split)).num, 3);
	SplitShardReply shards;
	shards.shards = {rangeOf("a"_sr, "b"_sr), rangeOf("b"_sr, "c"_sr)};
	ASSERT(objectRead<SplitShardReply>(objectBytes(shards)).shards == shards.shards);

	// Absent members (of the table, or the whole table) read as defaults.
	for (const auto& message : {emptyTableMessage(2799592), emptyRootMessage(2799592)}) {
		MoveShardRequest read = objectRead<MoveShardRequest>(message);
		ASSERT(read.shard.empty() && read.addresses.empty() && read.reply.canBeSet());
	}
	ASSERT_EQ(objectRead<SplitShardRequest>(emptyTableMessage(1384443)).num, 0);
	ASSERT(objectRead<SplitShardReply>(emptyTableMessage(1384440)).shards.empty());
	ASSERT(objectRead<ForceRecoveryRequest>(emptyTableMessage(14821350)).targetId.empty());
	ASSERT(objectRead<RepairSystemDataRequest>(emptyTableMessage(2799593)).reply.canBeSet());

	static_assert(file_identifier_v<ErrorOr<EnsureTable<UID>>> == 0x02EDFE5B);
	static_assert(file_identifier_v<ErrorOr<EnsureTable<SplitShardReply>>> == 0x02151FF8);
	static_assert(file_identifier_v<ErrorOr<EnsureTable<Void>>> == 0x021EAD4A);
	co_return Void();
}
