// Audit, checkpoint and data-move keys by example.
#include "qvnclient/keys/AuditKeys.h"

#include "flow/actor/UnitTest.h"

TEST_CASE("/SystemData/auditKeys") {
	ASSERT(encodeAuditKey(1, UID(258, 9)) == "\xff/audits/\x01/\x00\x00\x00\x00\x00\x00\x01\x02"_sr);
	ASSERT(encodeAuditKey(1, UID(258, 9)) == encodeAuditKey(1, UID(258, 10)));
	ASSERT(auditKeyRangeFor(1).contains(encodeAuditKey(1, UID(~0ULL, 0))));
	ASSERT(!auditKeyRangeFor(2).contains(encodeAuditKey(1, UID(1, 0))));

	const UID audit(0x0102030405060708ULL, 5), server(0x1112131415161718ULL, 6);
	ASSERT(encodeAuditRangesPrefix(3, audit) == "\xff/auditRanges/\x03/\x01\x02\x03\x04\x05\x06\x07\x08/"_sr);
	ASSERT(encodeAuditServersPrefix(3, audit, server) ==
	       "\xff/auditServers/\x03/\x01\x02\x03\x04\x05\x06\x07\x08/\x11\x12\x13\x14\x15\x16\x17\x18/"_sr);
	for (UID id : {UID(0, 0), audit, UID(~0ULL, ~0ULL)}) {
		ASSERT(auditRangesRangeFor(1).contains(encodeAuditRangesPrefix(1, id)));
		ASSERT(!auditRangesRangeFor(2).contains(encodeAuditRangesPrefix(1, id)));
		ASSERT(auditServersRangeFor(1, id).contains(encodeAuditServersPrefix(1, id, server)));
		ASSERT(auditServersRangeFor(1).contains(encodeAuditServersPrefix(1, id, server)));
	}
	ASSERT(auditRangesRangeFor(3, audit).contains(Key(encodeAuditRangesPrefix(3, audit).toString() + "k")));

	ASSERT(decodeCheckpointKey(encodeCheckpointKey(audit)) == audit);
	ASSERT(decodeDataMoveKey(encodeDataMoveKey(server)) == server);
	ASSERT(encodeDataMoveKey(server).startsWith("\xff/dataMoves/"_sr));
	co_return Void();
}
