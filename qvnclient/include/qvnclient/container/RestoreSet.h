// Restore-set selection: which range files of which snapshot, and which log files, bring a cluster
// to a version; or the log files alone for a restore that only replays mutations.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "flow/util/Optional.h"
#include "qvnclient/container/BackupContainerFileSystem.h"
#include "qvnclient/types/KeyRange.h"

struct RestorableFileSet {
	Version targetVersion = 0;
	std::vector<LogFile> logs;
	std::vector<RangeFile> ranges;
	std::map<std::string, KeyRange> keyRangesByFile;
	Version continuousLogBegin = 0;
	Version continuousLogEnd = 0; // exclusive
	KeyspaceSnapshotFile snapshot;
};

// Absent when no set of files reaches the target; an error when reading the container failed.
// targetVersion latestVersion asks for the newest usable snapshot's end; an empty filter means
// every key; beginVersion (invalidVersion: 0) is where a logs-only search starts.
Future<Optional<RestorableFileSet>> getRestoreSet(Reference<BackupContainerFileSystem> container, Version targetVersion,
                                                  std::vector<KeyRange> keyRangesFilter, bool logsOnly,
                                                  Version beginVersion);
