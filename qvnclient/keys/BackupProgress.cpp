// Codecs of the backup-worker progress records and of the started-backups list.
#include "qvnclient/keys/BackupProgress.h"

#include "flow/actor/Assert.h"
#include "flow/serialize/BinaryReader.h"
#include "flow/serialize/BinaryWriter.h"
#include "qvnclient/keys/MutationLogKeys.h"
#include "qvnclient/keys/SystemKeys.h"
#include "qvnclient/keys/SystemValueVersions.h"

Key encodeBackupProgressKey(UID worker) {
	return encodeUidPrefixedKey(backupProgressPrefix, worker);
}

UID decodeBackupProgressKey(KeyRef key) {
	UNSTOPPABLE_ASSERT(backupProgressPrefix.size() <= key.size());
	BinaryReader reader(key.begin() + backupProgressPrefix.size(), key.size() - backupProgressPrefix.size(),
	                    Unversioned());
	UID worker;
	reader >> worker;
	return worker;
}

Value encodeBackupProgressValue(const BackupProgressRecord& record) {
	return BinaryWriter::toValue(record, IncludeVersion(systemValueTagVersion));
}

BackupProgressRecord decodeBackupProgressValue(ValueRef value) {
	return BinaryReader::fromStringRef<BackupProgressRecord>(value, IncludeVersion());
}

Value encodeBackupStartedValue(const std::vector<std::pair<UID, Version>>& started) {
	return BinaryWriter::toValue(started, IncludeVersion(systemValueBaseVersion));
}

std::vector<std::pair<UID, Version>> decodeBackupStartedValue(ValueRef value) {
	std::vector<std::pair<UID, Version>> started;
	if (value.empty()) return started;
	BinaryReader reader(value.begin(), value.size(), IncludeVersion());
	reader >> started;
	return started;
}
