// The state backups share with the cluster's backup workers: one progress record per backup
// worker under "\xff\x02/backupProgress/" + worker UID, and the list of started backups (UID and
// begin version) under "\xff\x02/backupStarted".
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "flow/util/UID.h"
#include "qvnclient/types/Key.h"
#include "qvnclient/types/Tag.h"
#include "qvnclient/types/Version.h"

// The two numbers are the workers'; this system stores and returns them unchanged.
struct BackupProgressRecord {
	uint64_t firstNumber = 0;
	Version version = invalidVersion;
	Tag tag;
	int32_t secondNumber = 0;

	bool operator==(const BackupProgressRecord&) const = default;

	template <class Ar>
	void serialize(Ar& ar) {
		serializer(ar, firstNumber, version, tag, secondNumber);
	}
};

Key encodeBackupProgressKey(UID worker);
UID decodeBackupProgressKey(KeyRef key);
Value encodeBackupProgressValue(const BackupProgressRecord& record);
BackupProgressRecord decodeBackupProgressValue(ValueRef value);

// Started backups in the order they were added; an empty value is an empty list.
Value encodeBackupStartedValue(const std::vector<std::pair<UID, Version>>& started);
std::vector<std::pair<UID, Version>> decodeBackupStartedValue(ValueRef value);
