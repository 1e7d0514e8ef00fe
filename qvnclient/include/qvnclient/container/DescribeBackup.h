// Describing a backup from its container alone: its snapshots, how far its logs reach without a
// gap and between which versions it can be restored; plus the grouped list of a version
// interval's files. Describe keeps the contiguous log span it found in the container's version
// properties, so the next describe lists only newer log files.
#pragma once

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "flow/util/Optional.h"
#include "qvnclient/container/BackupContainerFileSystem.h"

struct BackupDescription {
	std::string url;
	std::vector<KeyspaceSnapshotFile> snapshots;
	int64_t snapshotBytes = 0;
	Optional<Version> expiredEndVersion;
	Optional<Version> unreliableEndVersion;
	Optional<Version> minLogBeginVersion;
	Optional<Version> maxLogEndVersion;
	Optional<Version> contiguousLogEndVersion; // exclusive
	Optional<Version> maxRestorableVersion;    // present exactly when the backup is restorable
	Optional<Version> minRestorableVersion;
	std::string extendedDetail;
	bool partitioned = false;
	std::map<Version, int64_t> versionTimes;

	// The text the describe command prints. Versions show their time when versionTimes knows
	// them, else their distance in days from the newest log end, else the bare number.
	std::string toString() const;
	std::string formatVersion(Version v) const;
	// The same as one JSON object without white space ("SchemaVersion" "1.0.0").
	std::string toJSON() const;
};

struct BackupFileList {
	std::vector<RangeFile> ranges;
	std::vector<LogFile> logs; // plain ones, then partitioned ones
	std::vector<KeyspaceSnapshotFile> snapshots;

	// One line per file: "range <size> <name>", "log <size> <name>", "snapshotManifest <bytes> <name>".
	void toStream(FILE* fout) const;
};

// A version argument that may count back from the newest log end: -1 is refused, 0 or more is
// itself, -2 or less is maxLogEnd + v (refused without log data). Refusals raise `error`.
Version resolveExpireVersion(Optional<Version> maxLogEnd, Version v, const char* detailName, Error error);

// logStartVersionOverride: -1 none; a version before which logs count as unreliable; -2 or less
// relative to the newest log end. Only a describe without override updates the properties.
Future<BackupDescription> describeBackup(Reference<BackupContainerFileSystem> container, bool deepScan,
                                         Version logStartVersionOverride);

Future<BackupFileList> dumpFileList(Reference<BackupContainerFileSystem> container, Version begin, Version end);

// For plain logs sorted by the LogFile order: from the second file on, files beginning exactly at
// the contiguous end extend it. The first file is never examined, even after a stored span.
void advancePlainContiguousLogEnd(BackupDescription* desc, const std::vector<LogFile>& logs);
// For sorted partitioned logs: raises the contiguous end from the partitions' common coverage.
void advancePartitionedContiguousLogEnd(BackupDescription* desc, const std::vector<LogFile>& logs, Version scanBegin,
                                        Version scanEnd);
