// Describe over in-memory containers: spans found by listing and kept in the properties, gaps,
// one-version snapshots, overrides absolute and relative, partitioned logs winning, and the walk
// that never examines the first listed file.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>
#include <vector>

#include "flow/actor/Actor.h"
#include "flow/actor/Assert.h"
#include "flow/actor/GenericActors.h"
#include "flow/actor/UnitTest.h"
#include "flow/trace/TraceEventCapture.h"
#include "qvnclient/container/DescribeBackup.h"
#include "support/MemoryBackupContainer.h"

namespace {

void addLog(Reference<MemoryBackupContainer> c, Version begin, Version end) {
	c->files[logFilePath(begin, end, 100)] = "l";
}

Future<BackupDescription> describe(Reference<MemoryBackupContainer> c, bool deep = false, Version override = -1) {
	Future<BackupDescription> f = describeBackup(c, deep, override);
	BackupDescription d = co_await f;
	co_return d;
}

int errorOf(const Future<BackupDescription>& f) {
	return f.isError() ? f.getError().code() : 0;
}

} // namespace

TEST_CASE("/qvnclient/container/describe/plain") {
	auto c = makeReference<MemoryBackupContainer>("memory://describe");
	addLog(c, 100, 200);
	addLog(c, 200, 300);
	c->files["snapshots/snapshot,150,250,7"] = "";
	{
		TraceEventCapture capture;
		BackupDescription d = co_await describe(c);
		ASSERT_EQ(capture.eventsOfType("BackupContainerMetadataInvalid").size(), size_t(1));
		ASSERT(d.url == "memory://describe" && !d.partitioned && d.snapshotBytes == 7);
		ASSERT(d.minLogBeginVersion.get() == 100 && d.contiguousLogEndVersion.get() == 300 &&
		       d.maxLogEndVersion.get() == 300);
		ASSERT(d.snapshots[0].restorable.get());
		ASSERT(d.minRestorableVersion.get() == 250 && d.maxRestorableVersion.get() == 299);
	}
	ASSERT_EQ(c->files["properties/log_begin_version"], "100");
	ASSERT_EQ(c->files["properties/log_end_version"], "300");
	ASSERT_EQ(c->files["properties/mutation_log_type"], "0");

	// Again with the stored span: a new file [300,400) is the first listed one and is never
	// examined, so the contiguous end stays while the newest end moves.
	addLog(c, 300, 400);
	BackupDescription again = co_await describe(c);
	ASSERT(again.contiguousLogEndVersion.get() == 300 && again.maxLogEndVersion.get() == 400);
	ASSERT(again.minLogBeginVersion.get() == 100);
	// A deep scan ignores the stored span and sees all of it.
	BackupDescription deep = co_await describe(c, true);
	ASSERT(deep.contiguousLogEndVersion.get() == 400 && deep.maxRestorableVersion.get() == 399);

	// An absolute override raises the unreliable end and writes nothing.
	const std::string storedEnd = c->files["properties/log_end_version"];
	c->files["properties/unreliable_end_version"] = "100";
	BackupDescription overridden = co_await describe(c, false, 250);
	ASSERT_EQ(overridden.unreliableEndVersion.get(), 250);
	ASSERT_EQ(c->files["properties/log_end_version"], storedEnd);
	// A relative one counts back from the newest log end, after a describe of its own.
	BackupDescription relative = co_await describe(c, false, -50);
	ASSERT_EQ(relative.unreliableEndVersion.get(), 350);
	co_return Void();
}

TEST_CASE("/qvnclient/container/describe/cases") {
	// A gap: contiguous to 200 only, the snapshot over the gap is not restorable.
	auto gap = makeReference<MemoryBackupContainer>();
	addLog(gap, 100, 200);
	addLog(gap, 210, 300);
	gap->files["snapshots/snapshot,150,250,1"] = "";
	BackupDescription d = co_await describe(gap);
	ASSERT(d.contiguousLogEndVersion.get() == 200 && !d.snapshots[0].restorable.get());
	ASSERT(!d.maxRestorableVersion.present());

	// A one-version snapshot needs no logs.
	auto single = makeReference<MemoryBackupContainer>();
	single->files["snapshots/snapshot,500,500,1"] = "";
	d = co_await describe(single);
	ASSERT(d.minRestorableVersion.get() == 500 && d.maxRestorableVersion.get() == 500);
	ASSERT(!d.minLogBeginVersion.present());
	// ... and no log end to count back from.
	Future<BackupDescription> relative = describeBackup(single, false, -50);
	co_await ready(relative);
	ASSERT_EQ(errorOf(relative), error_code_invalid_option_value);

	// Partitioned logs win over plain ones.
	auto mixed = makeReference<MemoryBackupContainer>();
	addLog(mixed, 0, 100);
	mixed->files[taggedLogFilePath(0, 100, 100, 0, 1)] = "l";
	mixed->files[taggedLogFilePath(100, 200, 100, 0, 1)] = "l";
	d = co_await describe(mixed);
	ASSERT(d.partitioned && d.maxLogEndVersion.get() == 200 && d.contiguousLogEndVersion.get() == 200);
	ASSERT_EQ(mixed->files["properties/mutation_log_type"], "1");

	// A container that is gone fails before anything is read.
	auto gone = makeReference<MemoryBackupContainer>();
	gone->existing = false;
	gone->faults = [](const std::string& op, const std::string&) { return op == "readFile" ? io_error() : Error(); };
	Future<BackupDescription> missing = describeBackup(gone, false, -1);
	co_await ready(missing);
	ASSERT_EQ(errorOf(missing), error_code_backup_does_not_exist);

	// A failing property write is traced and describe goes on.
	auto readOnly = makeReference<MemoryBackupContainer>();
	addLog(readOnly, 0, 10);
	readOnly->faults = [](const std::string& op, const std::string&) { return op == "finish" ? io_error() : Error(); };
	TraceEventCapture capture;
	d = co_await describe(readOnly);
	ASSERT_EQ(d.contiguousLogEndVersion.get(), 10);
	ASSERT_EQ(capture.eventsOfType("BackupContainerMetadataUpdateFailure").size(), size_t(1));

	// resolveExpireVersion: (maxLogEnd, v, result or error)
	ASSERT_EQ(resolveExpireVersion(1000, 5, "V", invalid_option_value()), 5);
	ASSERT_EQ(resolveExpireVersion(1000, -2000, "V", invalid_option_value()), -1000);
	for (Version v : std::vector<Version>{-1, -2}) {
		try {
			resolveExpireVersion(Optional<Version>(), v, "V", backup_cannot_expire());
			ASSERT(false);
		} catch (Error& e) {
			ASSERT_EQ(e.code(), error_code_backup_cannot_expire);
		}
	}
	co_return Void();
}

TEST_CASE("/qvnclient/container/dumpFileList") {
	auto c = makeReference<MemoryBackupContainer>();
	addLog(c, 0, 100);
	c->files[taggedLogFilePath(0, 100, 100, 0, 1)] = "l";
	c->files[rangeFilePath(50, 0, 50, 100)] = "r";
	c->files["snapshots/snapshot,50,50,1"] = "";
	BackupFileList all = co_await dumpFileList(c, 0, std::numeric_limits<Version>::max());
	ASSERT(all.ranges.size() == 1 && all.logs.size() == 2 && all.snapshots.size() == 1);
	ASSERT(!all.logs[0].isPartitionedLog() && all.logs[1].isPartitionedLog());
	// The same through the container interface.
	Reference<IBackupContainer> container = c;
	BackupFileList viaInterface = co_await container->dumpFileList(0, std::numeric_limits<Version>::max());
	ASSERT_EQ(viaInterface.logs.size(), size_t(2));
	BackupDescription described = co_await container->describeBackup(false, -1);
	ASSERT_EQ(described.maxLogEndVersion.get(), 100);
	char* text = nullptr;
	size_t length = 0;
	FILE* out = open_memstream(&text, &length);
	BackupFileList one;
	one.ranges.push_back(RangeFile{1, 20, "a", 10});
	one.toStream(out);
	all.toStream(out);
	std::fclose(out);
	const std::string dumped(text, length);
	std::free(text);
	ASSERT(dumped.starts_with("range 10 a\nrange 1 kvranges/"));
	ASSERT(dumped.find("\nlog 1 logs/") != std::string::npos && dumped.find("\nlog 1 plogs/") != std::string::npos);
	ASSERT(dumped.ends_with("snapshotManifest 1 snapshots/snapshot,50,50,1\n"));
	c->files.clear();
	BackupFileList none = co_await dumpFileList(c, 0, std::numeric_limits<Version>::max());
	ASSERT(none.ranges.empty() && none.logs.empty() && none.snapshots.empty());
	co_return Void();
}

TEST_CASE("/qvnclient/container/tracedUrls") {
	// Traces of describe, expiry and failed reads show the URL without its credentials.
	auto c = makeReference<MemoryBackupContainer>("blobstore://key:s3cr3t:t0ken@host/name?bucket=b");
	addLog(c, 0, 100);
	addLog(c, 100, 200);
	c->files["properties/expired_end_version"] = "junk";
	TraceEventCapture capture;
	Future<BackupDescription> failed = describeBackup(c, false, -1);
	co_await ready(failed);
	ASSERT_EQ(errorOf(failed), error_code_backup_invalid_info);
	c->files.erase("properties/expired_end_version");
	co_await describe(c);
	int withUrl = 0;
	for (const TraceFieldList& event : capture.events()) {
		for (const auto& field : event) {
			ASSERT(field.second.find("s3cr3t") == std::string::npos);
			ASSERT(field.second.find("t0ken") == std::string::npos);
			withUrl += field.first == "URL";
		}
	}
	ASSERT(withUrl > 3);
	co_return Void();
}

TEST_CASE("/qvnclient/container/describe/text") {
	BackupDescription empty;
	empty.url = "file:///b";
	ASSERT_EQ(empty.toString(), "URL: file:///b\nRestorable: false\nPartitioned logs: false\nSnapshotBytes: 0\n");

	// Days relative to the newest log end: "+" after it, the end itself "-0.00".
	BackupDescription d;
	d.url = "file:///b";
	const Version end = 200000000000LL;
	const Version day = 86400LL * 1000000;
	d.maxLogEndVersion = end;
	ASSERT_EQ(d.formatVersion(end - day * 3 / 2), "70400000000 (maxLogEnd -1.50 days)");
	ASSERT_EQ(d.formatVersion(end + day / 2), "243200000000 (maxLogEnd +0.50 days)");
	ASSERT_EQ(d.formatVersion(end), "200000000000 (maxLogEnd -0.00 days)");

	KeyspaceSnapshotFile s;
	s.beginVersion = 100;
	s.endVersion = 300;
	s.totalBytes = 5;
	d.snapshots = {s};
	d.snapshotBytes = 5;
	d.maxLogEndVersion.reset();
	d.expiredEndVersion = 200;
	d.minLogBeginVersion = 100;
	d.extendedDetail = "more";
	ASSERT_EQ(d.toString(),
	          "URL: file:///b\nRestorable: false\nPartitioned logs: false\n"
	          "Snapshot:  startVersion=100  endVersion=300  totalBytes=5  restorable=false  expiredPct=50.00\n"
	          "SnapshotBytes: 5\nExpiredEndVersion:       200\nMinLogBeginVersion:      100\nExtendedDetail: more");

	// Known times print as local time; unknown ones say so.
	const char* savedTz = std::getenv("TZ");
	const std::string saved = savedTz ? savedTz : "";
	setenv("TZ", "UTC", 1);
	tzset();
	d.versionTimes = {{100, 86400}};
	const std::string a = d.formatVersion(100), b = d.formatVersion(300);
	if (savedTz)
		setenv("TZ", saved.c_str(), 1);
	else
		unsetenv("TZ");
	tzset();
	ASSERT_EQ(a, "100 (1970/01/02.00:00:00+0000)");
	ASSERT_EQ(b, "300 (unknown)");
	co_return Void();
}

TEST_CASE("/qvnclient/container/describe/json") {
	BackupDescription empty;
	empty.url = "file:///b";
	ASSERT_EQ(empty.toJSON(),
	          "{\"SchemaVersion\":\"1.0.0\",\"URL\":\"file:///b\",\"Restorable\":false,\"Partitioned\":false,"
	          "\"Snapshots\":[],\"TotalSnapshotBytes\":0}");

	BackupDescription d;
	d.url = "file:///b";
	const Version day = 86400LL * 1000000;
	KeyspaceSnapshotFile s;
	s.beginVersion = 100 * day;
	s.endVersion = 101 * day;
	s.totalBytes = 9;
	s.restorable = true;
	d.snapshots = {s};
	d.snapshotBytes = 9;
	d.maxLogEndVersion = 102 * day;
	d.maxRestorableVersion = 102 * day - 1;
	d.extendedDetail = "x";
	ASSERT_EQ(d.toJSON(),
	          "{\"SchemaVersion\":\"1.0.0\",\"URL\":\"file:///b\",\"Restorable\":true,\"Partitioned\":false,"
	          "\"Snapshots\":[{\"Start\":{\"Version\":8640000000000,\"RelativeDays\":-2},\"End\":{\"Version\":"
	          "8726400000000,\"RelativeDays\":-1},\"Restorable\":true,\"TotalBytes\":9,\"PercentageExpired\":0}],"
	          "\"TotalSnapshotBytes\":9,\"MaxLogEnd\":{\"Version\":8812800000000,\"RelativeDays\":0},"
	          "\"MaxRestorablePoint\":{\"Version\":8812799999999,\"RelativeDays\":-1.15741e-11},\"ExtendedDetail\":"
	          "\"x\"}");
	co_return Void();
}
