// Describe and the file-list dump of the file-system container.
#include "qvnrpc/http/RedactedUrl.h"
#include "qvnclient/container/DescribeBackup.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <limits>

#include <fmt/format.h>

#include "flow/actor/Actor.h"
#include "flow/actor/Assert.h"
#include "flow/actor/Error.h"
#include "flow/trace/Trace.h"
#include "qvnclient/container/LogContinuity.h"
#include "qvnclient/knobs/KnobCollections.h"
#include "qvnclient/status/JsonBuilder.h"

namespace {

constexpr Version maxVersion = std::numeric_limits<Version>::max();

Version orMinusOne(const Optional<Version>& v) {
	return v.present() ? v.get() : -1;
}

void lowerTo(Optional<Version>& field, Version v) {
	field = field.present() ? std::min(field.get(), v) : v;
}

void raiseTo(Optional<Version>& field, Version v) {
	field = field.present() ? std::max(field.get(), v) : v;
}

// Writes what changed; a failure is traced and describe goes on.
Future<Void> updateProperties(Reference<BackupContainerFileSystem> c, BackupDescription desc,
                              Optional<Version> storedBegin, Optional<Version> storedEnd,
                              Optional<Version> storedLogType) {
	std::vector<Future<Void>> writes;
	if (desc.minLogBeginVersion.present() && desc.minLogBeginVersion != storedBegin)
		writes.push_back(c->logBeginVersionProperty().write(desc.minLogBeginVersion.get()));
	if (desc.contiguousLogEndVersion.present() && desc.contiguousLogEndVersion != storedEnd)
		writes.push_back(c->logEndVersionProperty().write(desc.contiguousLogEndVersion.get()));
	if (!storedLogType.present()) writes.push_back(c->mutationLogTypeProperty().write(desc.partitioned ? 1 : 0));
	Optional<Error> failure;
	try {
		for (Future<Void>& w : writes)
			co_await w;
	} catch (Error& e) {
		failure = e;
	}
	if (failure.present()) {
		if (failure.get().code() == error_code_operation_cancelled) throw failure.get();
		TraceEvent(SevWarn, "BackupContainerMetadataUpdateFailure")
		    .error(failure.get())
		    .detail("URL", redactedUrl(c->getURL()));
	}
	co_return Void();
}

Future<BackupDescription> describeImpl(Reference<BackupContainerFileSystem> c, bool deepScan,
                                       Version logStartVersionOverride) {
	BackupDescription desc;
	desc.url = c->getURL();
	TraceEvent(SevInfo, "BackupContainerDescribe1")
	    .detail("URL", redactedUrl(c->getURL()))
	    .detail("LogStartVersionOverride", logStartVersionOverride);

	Future<bool> existing = c->exists();
	const bool exists = co_await existing;
	if (!exists) {
		TraceEvent(SevWarnAlways, "BackupContainerDoesNotExist").detail("URL", redactedUrl(c->getURL()));
		throw backup_does_not_exist();
	}

	if (logStartVersionOverride <= -2) {
		Future<BackupDescription> nested = describeImpl(c, false, -1);
		const BackupDescription current = co_await nested;
		logStartVersionOverride = resolveExpireVersion(current.maxLogEndVersion, logStartVersionOverride,
		                                               "LogStartVersionOverride", invalid_option_value());
	}

	Future<Optional<Version>> expiredReading = c->expiredEndVersionProperty().read();
	Future<Optional<Version>> unreliableReading = c->unreliableEndVersionProperty().read();
	Future<Optional<Version>> logTypeReading = c->mutationLogTypeProperty().read();
	Future<Optional<Version>> beginReading =
	    deepScan ? Future<Optional<Version>>(Optional<Version>()) : c->logBeginVersionProperty().read();
	Future<Optional<Version>> endReading =
	    deepScan ? Future<Optional<Version>>(Optional<Version>()) : c->logEndVersionProperty().read();
	Optional<Version> expiredEnd = co_await expiredReading;
	Optional<Version> unreliableEnd = co_await unreliableReading;
	const Optional<Version> logType = co_await logTypeReading;
	Optional<Version> logBegin = co_await beginReading;
	Optional<Version> logEnd = co_await endReading;

	TraceEvent(SevInfo, "BackupContainerDescribe2")
	    .detail("URL", redactedUrl(c->getURL()))
	    .detail("LogStartVersionOverride", logStartVersionOverride)
	    .detail("ExpiredEndVersion", orMinusOne(expiredEnd))
	    .detail("UnreliableEndVersion", orMinusOne(unreliableEnd))
	    .detail("LogBeginVersion", orMinusOne(logBegin))
	    .detail("LogEndVersion", orMinusOne(logEnd))
	    .detail("LogType", orMinusOne(logType));

	if (logStartVersionOverride != -1 && orMinusOne(unreliableEnd) < logStartVersionOverride)
		unreliableEnd = logStartVersionOverride;

	const bool storedRangeUsable = logBegin.present() && logEnd.present() && logBegin.get() < logEnd.get() &&
	                               logEnd.get() >= orMinusOne(expiredEnd) && logEnd.get() >= orMinusOne(unreliableEnd);
	if (!storedRangeUsable) {
		TraceEvent(SevWarnAlways, "BackupContainerMetadataInvalid")
		    .detail("URL", redactedUrl(c->getURL()))
		    .detail("ExpiredEndVersion", orMinusOne(expiredEnd))
		    .detail("UnreliableEndVersion", orMinusOne(unreliableEnd))
		    .detail("LogBeginVersion", orMinusOne(logBegin))
		    .detail("LogEndVersion", orMinusOne(logEnd));
		logBegin.reset();
		logEnd.reset();
	}

	if (!unreliableEnd.present() || unreliableEnd.get() < (expiredEnd.present() ? expiredEnd.get() : 0))
		unreliableEnd = expiredEnd;
	desc.unreliableEndVersion = unreliableEnd;
	desc.expiredEndVersion = expiredEnd;

	Version scanBegin = unreliableEnd.present() ? unreliableEnd.get() : 0;
	const Version scanEnd = maxVersion;
	if (storedRangeUsable) {
		desc.minLogBeginVersion = std::max(scanBegin, logBegin.get());
		desc.maxLogEndVersion = desc.contiguousLogEndVersion = logEnd.get();
		scanBegin = logEnd.get();
	}

	TraceEvent(SevInfo, "BackupContainerListFiles").detail("URL", redactedUrl(c->getURL()));
	Future<std::vector<LogFile>> plainListing = c->listLogFiles(scanBegin, scanEnd, false);
	Future<std::vector<LogFile>> partitionedListing = c->listLogFiles(scanBegin, scanEnd, true);
	Future<std::vector<KeyspaceSnapshotFile>> snapshotListing = c->listKeyspaceSnapshots(0, maxVersion);
	std::vector<LogFile> plainLogs = co_await plainListing;
	std::vector<LogFile> partitionedLogs = co_await partitionedListing;
	desc.snapshots = co_await snapshotListing;
	TraceEvent(SevInfo, "BackupContainerListFiles")
	    .detail("URL", redactedUrl(c->getURL()))
	    .detail("LogFiles", plainLogs.size())
	    .detail("PLogsFiles", partitionedLogs.size())
	    .detail("Snapshots", desc.snapshots.size());

	std::vector<LogFile> logs;
	if (partitionedLogs.empty()) {
		desc.partitioned = logType.present() && logType.get() == 1;
		logs = std::move(plainLogs);
	} else {
		desc.partitioned = true;
		logs = std::move(partitionedLogs);
	}
	std::sort(logs.begin(), logs.end());

	if (!logs.empty()) {
		desc.maxLogEndVersion = logs.back().endVersion;
		if (!desc.contiguousLogEndVersion.present()) {
			desc.minLogBeginVersion = logs[0].beginVersion;
			desc.contiguousLogEndVersion = desc.partitioned ? logs[0].beginVersion : logs[0].endVersion;
		}
		if (desc.partitioned)
			advancePartitionedContiguousLogEnd(&desc, logs, scanBegin, scanEnd);
		else
			advancePlainContiguousLogEnd(&desc, logs);
	}

	if (logStartVersionOverride == -1) {
		Future<Void> updating = updateProperties(c, desc, logBegin, logEnd, logType);
		co_await updating;
	}

	for (KeyspaceSnapshotFile& s : desc.snapshots) {
		s.restorable = true;
		if (s.beginVersion != s.endVersion) {
			if (!desc.minLogBeginVersion.present() || desc.minLogBeginVersion.get() > s.beginVersion)
				s.restorable = false;
			if (!desc.contiguousLogEndVersion.present() || desc.contiguousLogEndVersion.get() <= s.endVersion)
				s.restorable = false;
		}
		desc.snapshotBytes += s.totalBytes;
		if (s.beginVersion == s.endVersion) {
			lowerTo(desc.minRestorableVersion, s.endVersion);
			raiseTo(desc.maxRestorableVersion, s.endVersion);
		}
		if (desc.minLogBeginVersion.present() && s.beginVersion >= desc.minLogBeginVersion.get() &&
		    s.endVersion < desc.contiguousLogEndVersion.get()) {
			lowerTo(desc.minRestorableVersion, s.endVersion);
			raiseTo(desc.maxRestorableVersion, desc.contiguousLogEndVersion.get() - 1);
		}
	}
	co_return desc;
}

Future<BackupFileList> dumpImpl(Future<std::vector<RangeFile>> ranges,
                                Future<std::vector<KeyspaceSnapshotFile>> snapshots,
                                Future<std::vector<LogFile>> plainLogs, Future<std::vector<LogFile>> partitionedLogs) {
	BackupFileList list;
	list.ranges = co_await ranges;
	list.snapshots = co_await snapshots;
	list.logs = co_await plainLogs;
	std::vector<LogFile> partitioned = co_await partitionedLogs;
	list.logs.insert(list.logs.end(), partitioned.begin(), partitioned.end());
	co_return list;
}

} // namespace

namespace {

// Local time as "%Y/%m/%d.%H:%M:%S%z". The backup agent base owns the shared form of this text;
// this copy serves until it lands.
std::string describeTimeText(int64_t epochSeconds) {
	const time_t t = time_t(epochSeconds);
	struct tm local;
	if (!localtime_r(&t, &local)) return "(unknown)";
	char text[64];
	std::strftime(text, sizeof(text), "%Y/%m/%d.%H:%M:%S%z", &local);
	return text;
}

std::string formatText(const char* format, auto... args) {
	const int n = std::snprintf(nullptr, 0, format, args...);
	std::string text(size_t(n) + 1, '\0');
	std::snprintf(text.data(), text.size(), format, args...);
	text.resize(size_t(n));
	return text;
}

double expiredShare(const KeyspaceSnapshotFile& s, const Optional<Version>& expiredEnd) {
	return expiredEnd.present() ? s.expiredPct(expiredEnd.get()) : 0;
}

} // namespace

std::string BackupDescription::formatVersion(Version v) const {
	if (!versionTimes.empty()) {
		auto t = versionTimes.find(v);
		if (t == versionTimes.end()) return formatText("%lld (unknown)", (long long)v);
		return formatText("%lld (%s)", (long long)v, describeTimeText(t->second).c_str());
	}
	if (maxLogEndVersion.present()) {
		const double days =
		    double(maxLogEndVersion.get() - v) / double(int64_t(CLIENT_KNOBS->CORE_VERSIONSPERSECOND) * 24 * 60 * 60);
		return formatText("%lld (maxLogEnd %s%.2f days)", (long long)v, days < 0 ? "+" : "-", std::abs(days));
	}
	return formatText("%lld", (long long)v);
}

std::string BackupDescription::toString() const {
	std::string info = formatText("URL: %s\n", url.c_str());
	info += formatText("Restorable: %s\n", maxRestorableVersion.present() ? "true" : "false");
	info += formatText("Partitioned logs: %s\n", partitioned ? "true" : "false");
	for (const KeyspaceSnapshotFile& s : snapshots) {
		const bool restorableFlag = s.restorable.present() && s.restorable.get();
		info +=
		    formatText("Snapshot:  startVersion=%s  endVersion=%s  totalBytes=%lld  restorable=%s  expiredPct=%.2f\n",
		               formatVersion(s.beginVersion).c_str(), formatVersion(s.endVersion).c_str(),
		               (long long)s.totalBytes, restorableFlag ? "true" : "false", expiredShare(s, expiredEndVersion));
	}
	info += formatText("SnapshotBytes: %lld\n", (long long)snapshotBytes);
	const std::pair<const char*, const Optional<Version>*> fields[] = {
	    {"ExpiredEndVersion:       %s\n", &expiredEndVersion},
	    {"UnreliableEndVersion:    %s\n", &unreliableEndVersion},
	    {"MinLogBeginVersion:      %s\n", &minLogBeginVersion},
	    {"ContiguousLogEndVersion: %s\n", &contiguousLogEndVersion},
	    {"MaxLogEndVersion:        %s\n", &maxLogEndVersion},
	    {"MinRestorableVersion:    %s\n", &minRestorableVersion},
	    {"MaxRestorableVersion:    %s\n", &maxRestorableVersion},
	};
	for (const auto& [format, field] : fields)
		if (field->present()) info += formatText(format, formatVersion(field->get()).c_str());
	if (!extendedDetail.empty()) info += "ExtendedDetail: " + extendedDetail;
	return info;
}

namespace {

JsonBuilderObject versionToJSON(const BackupDescription& d, Version v) {
	JsonBuilderObject doc;
	doc.setKey("Version", int64_t(v));
	if (!d.versionTimes.empty()) {
		auto t = d.versionTimes.find(v);
		if (t != d.versionTimes.end()) {
			doc.setKey("Timestamp", describeTimeText(t->second));
			doc.setKey("EpochSeconds", int64_t(t->second));
		}
	} else if (d.maxLogEndVersion.present()) {
		doc.setKey("RelativeDays", double(v - d.maxLogEndVersion.get()) /
		                               double(int64_t(CLIENT_KNOBS->CORE_VERSIONSPERSECOND) * 24 * 60 * 60));
	}
	return doc;
}

} // namespace

std::string BackupDescription::toJSON() const {
	JsonBuilderObject doc;
	doc.setKey("SchemaVersion", "1.0.0");
	doc.setKey("URL", url);
	doc.setKey("Restorable", maxRestorableVersion.present());
	doc.setKey("Partitioned", partitioned);
	JsonArrayBuilder snapshotsArray;
	for (const KeyspaceSnapshotFile& s : snapshots) {
		JsonBuilderObject snapshotDoc;
		snapshotDoc.setKey("Start", versionToJSON(*this, s.beginVersion));
		snapshotDoc.setKey("End", versionToJSON(*this, s.endVersion));
		snapshotDoc.setKey("Restorable", s.restorable.present() && s.restorable.get());
		snapshotDoc.setKey("TotalBytes", int64_t(s.totalBytes));
		snapshotDoc.setKey("PercentageExpired", expiredShare(s, expiredEndVersion));
		snapshotsArray.push_back(snapshotDoc);
	}
	doc.setKey("Snapshots", snapshotsArray);
	doc.setKey("TotalSnapshotBytes", int64_t(snapshotBytes));
	const std::pair<const char*, const Optional<Version>*> fields[] = {
	    {"ExpiredEnd", &expiredEndVersion},
	    {"UnreliableEnd", &unreliableEndVersion},
	    {"MinLogBegin", &minLogBeginVersion},
	    {"ContiguousLogEnd", &contiguousLogEndVersion},
	    {"MaxLogEnd", &maxLogEndVersion},
	    {"MinRestorablePoint", &minRestorableVersion},
	    {"MaxRestorablePoint", &maxRestorableVersion},
	};
	for (const auto& [name, field] : fields)
		if (field->present()) doc.setKey(name, versionToJSON(*this, field->get()));
	if (!extendedDetail.empty()) doc.setKey("ExtendedDetail", extendedDetail);
	return doc.getJson();
}

void BackupFileList::toStream(FILE* fout) const {
	for (const RangeFile& f : ranges)
		fmt::print(fout, "range {0} {1}\n", f.fileSize, f.fileName);
	for (const LogFile& f : logs)
		fmt::print(fout, "log {0} {1}\n", f.fileSize, f.fileName);
	for (const KeyspaceSnapshotFile& f : snapshots)
		fmt::print(fout, "snapshotManifest {0} {1}\n", f.totalBytes, f.fileName);
}

Version resolveExpireVersion(Optional<Version> maxLogEnd, Version v, const char* detailName, Error error) {
	if (v == -1) {
		TraceEvent(SevError, "BackupExpireInvalidVersion").detail(detailName, v);
		throw error;
	}
	if (v >= 0) return v;
	if (!maxLogEnd.present()) {
		TraceEvent(SevError, "BackupExpireCannotResolveRelativeVersion").detail(detailName, v);
		throw error;
	}
	return maxLogEnd.get() + v;
}

void advancePlainContiguousLogEnd(BackupDescription* desc, const std::vector<LogFile>& logs) {
	Version end = desc->contiguousLogEndVersion.get();
	for (size_t i = 1; i < logs.size(); ++i) {
		if (logs[i].beginVersion > end) break;
		if (logs[i].beginVersion == end) end = logs[i].endVersion;
	}
	desc->contiguousLogEndVersion = end;
}

void advancePartitionedContiguousLogEnd(BackupDescription* desc, const std::vector<LogFile>& logs, Version scanBegin,
                                        Version scanEnd) {
	if (logs.empty()) return;
	ASSERT(desc->minLogBeginVersion.present() && desc->contiguousLogEndVersion.present());
	const Version snapshotBegin = desc->snapshots.empty() ? -1 : desc->snapshots[0].beginVersion;
	Version begin = std::max(scanBegin, desc->minLogBeginVersion.get());
	TraceEvent(SevInfo, "ContinuousLogEnd")
	    .detail("ScanBegin", scanBegin)
	    .detail("ScanEnd", scanEnd)
	    .detail("Begin", begin)
	    .detail("ContiguousLogEnd", desc->contiguousLogEndVersion.get());
	for (const LogFile& f : logs) {
		if (f.beginVersion > begin) {
			if (scanBegin > 0) return;
			desc->minLogBeginVersion = f.beginVersion;
			begin = f.beginVersion;
		}
		const Version v = getPartitionedLogsContinuousEndVersion(logs, begin);
		if (v >= desc->contiguousLogEndVersion.get()) {
			desc->contiguousLogEndVersion = v + 1;
			TraceEvent(SevInfo, "UpdateContinuousLogEnd").detail("Version", v + 1);
			if (v > snapshotBegin) return;
		}
	}
}

Future<BackupDescription> describeBackup(Reference<BackupContainerFileSystem> container, bool deepScan,
                                         Version logStartVersionOverride) {
	return describeImpl(container, deepScan, logStartVersionOverride);
}

Future<BackupFileList> dumpFileList(Reference<BackupContainerFileSystem> container, Version begin, Version end) {
	Future<std::vector<RangeFile>> ranges = container->listRangeFiles(begin, end);
	Future<std::vector<KeyspaceSnapshotFile>> snapshots = container->listKeyspaceSnapshots(begin, end);
	return dumpImpl(ranges, snapshots, container->listLogFiles(begin, end, false),
	                container->listLogFiles(begin, end, true));
}
