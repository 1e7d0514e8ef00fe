// Restore-set selection: snapshots are tried newest first; the first one whose data is not newer
// than the target decides, and its logs either reach the target or nothing does.
#include "qvnclient/container/RestoreSet.h"

#include <algorithm>
#include <limits>
#include <tuple>

#include "flow/actor/Actor.h"
#include "flow/actor/Error.h"
#include "flow/trace/Trace.h"
#include "qvnclient/container/LogContinuity.h"
#include "qvnclient/container/SnapshotManifest.h"
#include "qvnclient/types/Key.h"

namespace {

std::string rangeToPrintable(const KeyRangeRef& range) {
	return printable(range.begin) + " - " + printable(range.end);
}

std::string rangesToPrintable(const std::vector<KeyRange>& ranges) {
	std::string text;
	for (const KeyRange& r : ranges)
		text += rangeToPrintable(r) + " ";
	return text;
}

} // namespace

Future<Optional<RestorableFileSet>> getRestoreSet(Reference<BackupContainerFileSystem> container, Version targetVersion,
                                                  std::vector<KeyRange> keyRangesFilter, bool logsOnly,
                                                  Version beginVersion) {
	for (const KeyRange& range : keyRangesFilter)
		TraceEvent(SevInfo, "BackupContainerGetRestoreSet").detail("RangeFilter", rangeToPrintable(range));

	if (logsOnly) {
		RestorableFileSet r;
		r.targetVersion = targetVersion;
		Future<std::vector<LogFile>> listing =
		    container->listLogFiles(beginVersion == invalidVersion ? 0 : beginVersion, targetVersion, false);
		std::vector<LogFile> logs = co_await listing;
		std::sort(logs.begin(), logs.end());
		if (!logs.empty()) {
			Version end = logs[0].endVersion;
			chainContinuousLogs(logs, &r.logs, &end, targetVersion);
			if (end < targetVersion) co_return Optional<RestorableFileSet>();
			r.continuousLogBegin = logs[0].beginVersion;
			r.continuousLogEnd = end;
			co_return Optional<RestorableFileSet>(r);
		}
	}

	Future<std::vector<KeyspaceSnapshotFile>> listing =
	    container->listKeyspaceSnapshots(0, std::numeric_limits<Version>::max());
	const std::vector<KeyspaceSnapshotFile> snapshots = co_await listing;
	for (auto s = snapshots.rbegin(); s != snapshots.rend(); ++s) {
		const KeyspaceSnapshotFile snapshot = *s;
		if (targetVersion >= 0 && snapshot.beginVersion > targetVersion) continue;

		RestorableFileSet r;
		Version minKeyRangeVersion = std::numeric_limits<Version>::max();
		Version maxKeyRangeVersion = -1;
		Future<std::pair<std::vector<RangeFile>, KeyRangesByFile>> reading = readKeyspaceSnapshot(container, snapshot);
		const std::pair<std::vector<RangeFile>, KeyRangesByFile> manifest = co_await reading;
		const auto& [rangeFiles, keyRanges] = manifest;

		Version bound;
		if (!keyRangesFilter.empty() && !keyRanges.empty()) {
			for (const RangeFile& f : rangeFiles) {
				auto k = keyRanges.find(f.fileName);
				if (k == keyRanges.end()) throw unknown_error();
				const bool meets = std::any_of(keyRangesFilter.begin(), keyRangesFilter.end(), [&](const KeyRange& g) {
					return k->second.begin < g.end && g.begin < k->second.end;
				});
				if (!meets) continue;
				r.ranges.push_back(f);
				r.keyRangesByFile[f.fileName] = k->second;
				minKeyRangeVersion = std::min(minKeyRangeVersion, f.version);
				maxKeyRangeVersion = std::max(maxKeyRangeVersion, f.version);
			}
			if (r.ranges.empty()) throw backup_not_overlapped_with_keys_filter();
			bound = maxKeyRangeVersion;
		} else {
			r.ranges = rangeFiles;
			r.keyRangesByFile = keyRanges;
			minKeyRangeVersion = snapshot.beginVersion;
			maxKeyRangeVersion = snapshot.endVersion;
			bound = snapshot.endVersion;
		}

		r.targetVersion = targetVersion == latestVersion ? bound : targetVersion;
		if (r.targetVersion < bound) continue;
		r.snapshot = snapshot;

		if (minKeyRangeVersion == maxKeyRangeVersion && maxKeyRangeVersion == r.targetVersion) {
			r.continuousLogBegin = r.continuousLogEnd = invalidVersion;
			TraceEvent(SevInfo, "BackupContainerGetRestorableFilesWithoutLogs")
			    .detail("KeyRangeVersion", r.targetVersion)
			    .detail("NumberOfRangeFiles", uint64_t(r.ranges.size()))
			    .detail("KeyRangesFilter", rangesToPrintable(keyRangesFilter));
			co_return Optional<RestorableFileSet>(r);
		}

		Future<std::vector<LogFile>> plainListing = container->listLogFiles(minKeyRangeVersion, r.targetVersion, false);
		Future<std::vector<LogFile>> partitionedListing =
		    container->listLogFiles(minKeyRangeVersion, r.targetVersion, true);
		std::vector<LogFile> plainLogs = co_await plainListing;
		std::vector<LogFile> partitionedLogs = co_await partitionedListing;

		if (partitionedLogs.empty()) {
			std::sort(plainLogs.begin(), plainLogs.end());
			if (plainLogs.empty() || plainLogs[0].beginVersion > minKeyRangeVersion) continue;
			RestorableFileSet c = r;
			Version end = plainLogs[0].endVersion;
			// Chained against the set's own target, so that latestVersion runs to the snapshot's bound.
			chainContinuousLogs(plainLogs, &c.logs, &end, r.targetVersion);
			if (end < r.targetVersion) co_return Optional<RestorableFileSet>();
			c.continuousLogBegin = plainLogs[0].beginVersion;
			c.continuousLogEnd = end;
			co_return Optional<RestorableFileSet>(c);
		}

		std::sort(partitionedLogs.begin(), partitionedLogs.end(), [](const LogFile& a, const LogFile& b) {
			return std::tie(a.tagId, a.beginVersion, a.endVersion) < std::tie(b.tagId, b.beginVersion, b.endVersion);
		});
		r.logs = dropContainedLogFiles(partitionedLogs);
		std::sort(r.logs.begin(), r.logs.end());
		if (!isPartitionedLogsContinuous(r.logs, minKeyRangeVersion, r.targetVersion))
			co_return Optional<RestorableFileSet>();
		r.continuousLogBegin = minKeyRangeVersion;
		r.continuousLogEnd = r.targetVersion + 1;
		co_return Optional<RestorableFileSet>(r);
	}
	co_return Optional<RestorableFileSet>();
}
