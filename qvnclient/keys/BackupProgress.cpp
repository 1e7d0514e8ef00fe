// Codecs of the backup-worker progress records and of the started-backups list.
#include "qvnclient/keys/BackupProgress.h"

#include "flow/actor/Assert.h"
#include "flow/serialize/BinaryReader.h"
#include "flow/serialize/BinaryWriter.h"
#include "qvnclient/keys/MutationLogKeys.h"
#include "qvnclient/keys/SystemKeyFields.h"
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
	return readVersionedValue<BackupProgressRecord>(value);
}

Value encodeBackupStartedValue(const std::vector<std::pair<UID, Version>>& started) {
	return BinaryWriter::toValue(started, IncludeVersion(systemValueBaseVersion));
}

std::vector<std::pair<UID, Version>> decodeBackupStartedValue(ValueRef value) {
	if (value.empty()) return {};
	return readVersionedValue<std::vector<std::pair<UID, Version>>>(value);
}
