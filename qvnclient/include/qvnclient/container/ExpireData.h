// Expiry: deletes every log file, range file and manifest that holds only versions before a
// chosen version, refusing when no restorable snapshot would remain in the allowed window unless
// forced. Properties move in two stages around the deletions: "unreliable_end_version" before the
// first, "expired_end_version" after the last, so an interrupted expire is finished by a rerun.
#pragma once

#include <string>

#include "qvnclient/container/BackupContainerFileSystem.h"

struct ExpireStepProgress {
	std::string stepName;
	int totalCount = 0;
	int doneCount = 0;

	// "<step>..." and, with a count, "3/4 (75.00%)".
	std::string toString() const;
};

// expireEndVersion and restorableBeginVersion: -1 refused, -2 or less relative to the newest log
// end; progress may be null.
Future<Void> expireData(Reference<BackupContainerFileSystem> container, Version expireEndVersion, bool force,
                        ExpireStepProgress* progress, Version restorableBeginVersion);
