// The expire actor of the file-system container.
#include "qvnrpc/http/RedactedUrl.h"
#include "qvnclient/container/ExpireData.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <vector>

#include "flow/actor/Actor.h"
#include "flow/actor/Error.h"
#include "flow/trace/Trace.h"
#include "qvnclient/container/DescribeBackup.h"
#include "qvnclient/knobs/KnobCollections.h"

std::string ExpireStepProgress::toString() const {
	std::string text = stepName + "...";
	if (totalCount > 0) {
		char counts[64];
		std::snprintf(counts, sizeof(counts), "%d/%d (%.2f%%)", doneCount, totalCount,
		              double(doneCount) / double(totalCount) * 100);
		text += counts;
	}
	return text;
}

Future<Void> expireData(Reference<BackupContainerFileSystem> c, Version expireEndVersion, bool force,
                        ExpireStepProgress* progress, Version restorableBeginVersion) {
	if (progress) {
		progress->stepName = "Describing backup";
		progress->totalCount = 0;
	}
	TraceEvent(SevInfo, "BackupContainerFileSystemExpire1")
	    .detail("URL", redactedUrl(c->getURL()))
	    .detail("ExpireEndVersion", expireEndVersion)
	    .detail("RestorableBeginVersion", restorableBeginVersion);

	Future<BackupDescription> describing = describeBackup(c, false, expireEndVersion);
	BackupDescription desc = co_await describing;
	expireEndVersion =
	    resolveExpireVersion(desc.maxLogEndVersion, expireEndVersion, "ExpireEndVersion", invalid_option_value());
	restorableBeginVersion = resolveExpireVersion(desc.maxLogEndVersion, restorableBeginVersion,
	                                              "RestorableBeginVersion", invalid_option_value());
	if (restorableBeginVersion < expireEndVersion) throw backup_cannot_expire();
	if (expireEndVersion <= (desc.expiredEndVersion.present() ? desc.expiredEndVersion.get() : -1)) co_return Void();

	const bool restorableRemains =
	    std::any_of(desc.snapshots.begin(), desc.snapshots.end(), [&](const KeyspaceSnapshotFile& s) {
		    return s.restorable.present() && s.restorable.get() && s.beginVersion >= expireEndVersion &&
		           s.endVersion <= restorableBeginVersion;
	    });
	if (!restorableRemains && !force) throw backup_cannot_expire();

	const Version scanBeginVersion = desc.expiredEndVersion.present() ? desc.expiredEndVersion.get() : 0;
	TraceEvent(SevInfo, "BackupContainerFileSystemExpire2")
	    .detail("URL", redactedUrl(c->getURL()))
	    .detail("ExpireEndVersion", expireEndVersion)
	    .detail("RestorableBeginVersion", restorableBeginVersion)
	    .detail("ScanBeginVersion", scanBeginVersion);

	if (progress) progress->stepName = "Listing files";
	Future<std::vector<LogFile>> plainListing = c->listLogFiles(scanBeginVersion, expireEndVersion - 1, false);
	Future<std::vector<LogFile>> partitionedListing = c->listLogFiles(scanBeginVersion, expireEndVersion - 1, true);
	Future<std::vector<RangeFile>> rangeListing = c->listRangeFiles(scanBeginVersion, expireEndVersion - 1);
	std::vector<LogFile> logs = co_await plainListing;
	std::vector<LogFile> partitioned = co_await partitionedListing;
	std::vector<RangeFile> ranges = co_await rangeListing;
	logs.insert(logs.end(), partitioned.begin(), partitioned.end());

	// Files reaching past the end keep their data: the end moves back to the earliest begin among
	// them, and only log files ending at or before it go. Several can cross the end (one per tag,
	// or overlapping files); keeping only the last one would delete the data of the others.
	Version lowestCrossing = expireEndVersion;
	for (const LogFile& f : logs)
		if (f.endVersion > expireEndVersion) lowestCrossing = std::min(lowestCrossing, f.beginVersion);
	expireEndVersion = lowestCrossing;

	std::vector<std::string> toDelete;
	for (const LogFile& f : logs)
		if (f.endVersion <= expireEndVersion) toDelete.push_back(f.fileName);
	for (const RangeFile& f : ranges)
		if (f.version < expireEndVersion) toDelete.push_back(f.fileName);
	for (const KeyspaceSnapshotFile& s : desc.snapshots)
		if (s.endVersion < expireEndVersion) toDelete.push_back(s.fileName);
	logs.clear();
	ranges.clear();
	desc = BackupDescription();

	if (progress) progress->stepName = "Initial metadata update";
	Future<Optional<Version>> unreliableReading = c->unreliableEndVersionProperty().read();
	const Optional<Version> unreliable = co_await unreliableReading;
	if (!unreliable.present() || unreliable.get() < expireEndVersion) {
		Future<Void> writing = c->unreliableEndVersionProperty().write(expireEndVersion);
		co_await writing;
	}

	if (progress) {
		progress->stepName = "Deleting files";
		progress->totalCount = int(toDelete.size());
		progress->doneCount = 0;
	}
	std::deque<Future<Void>> outstanding;
	while (!toDelete.empty() || !outstanding.empty()) {
		const size_t limit = size_t(std::max(1, CLIENT_KNOBS->BACKUP_CONCURRENT_DELETES));
		while (!toDelete.empty() && outstanding.size() < limit) {
			outstanding.push_back(c->deleteFile(toDelete.back()));
			toDelete.pop_back();
		}
		const size_t target = toDelete.empty() ? 0 : limit - 1;
		while (outstanding.size() > target) {
			Future<Void> oldest = outstanding.front();
			co_await oldest;
			if (progress) ++progress->doneCount;
			outstanding.pop_front();
		}
	}

	if (progress) {
		progress->stepName = "Final metadata update";
		progress->totalCount = 0;
	}
	Future<Optional<Version>> expiredReading = c->expiredEndVersionProperty().read();
	const Optional<Version> expired = co_await expiredReading;
	if (!expired.present() || expired.get() < expireEndVersion) {
		Future<Void> writing = c->expiredEndVersionProperty().write(expireEndVersion);
		co_await writing;
	}
	co_return Void();
}
