// Backup-worker progress and started-backup records by example.
#include "qvnclient/keys/BackupProgress.h"

#include "flow/actor/UnitTest.h"
#include "flow/actor/ErrorCodeOf.h"

TEST_CASE("/SystemData/backupProgress") {
	const UID worker(3, 4);
	ASSERT(encodeBackupProgressKey(worker) ==
	       "\xff\x02/backupProgress/\x03\x00\x00\x00\x00\x00\x00\x00\x04\x00\x00\x00\x00\x00\x00\x00"_sr);
	ASSERT(decodeBackupProgressKey(encodeBackupProgressKey(worker)) == worker);

	const Value fresh = encodeBackupProgressValue(BackupProgressRecord());
	ASSERT(fresh == "\x00\x00\x01\x63\xb0\x00\x7a\x0e"
	                "\x00\x00\x00\x00\x00\x00\x00\x00\xff\xff\xff\xff\xff\xff\xff\xff\xff\x00\x00\x00\x00\x00\x00"_sr);
	const BackupProgressRecord record{7, 123456789, Tag(-2, 300), -9};
	ASSERT(decodeBackupProgressValue(encodeBackupProgressValue(record)) == record);
	ASSERT(decodeBackupProgressValue(fresh) == BackupProgressRecord());
	ASSERT_EQ(errorCodeOf([&] { decodeBackupProgressValue(fresh.substr(0, 30)); }), error_code_serialization_failed);
	co_return Void();
}

TEST_CASE("/SystemData/backupStarted") {
	ASSERT(decodeBackupStartedValue(""_sr).empty());
	const Value none = encodeBackupStartedValue({});
	ASSERT(none.size() == 12 && decodeBackupStartedValue(none).empty());

	const std::vector<std::pair<UID, Version>> started{{UID(9, 9), 100}, {UID(1, 1), -1}};
	const Value two = encodeBackupStartedValue(started);
	ASSERT_EQ(two.size(), 8 + 4 + 48);
	ASSERT(decodeBackupStartedValue(two) == started);
	for (StringRef bad : {two.substr(0, 40), "\x01\x00\x01\x62\xb0\x00\x7a\x0e\xff\xff\xff\xff"_sr,
	                      "\x01\x00\x01\x62\xb0\x00\x7a\x0e\x00\x00\x00\x10"_sr})
		ASSERT_EQ(errorCodeOf([&] { decodeBackupStartedValue(bad); }), error_code_serialization_failed);
	co_return Void();
}
