// The file-system container over the in-memory back end: version properties (stored form,
// missing, malformed, failing back end), the writers' paths and the four listings' selection
// rules, which must not depend on the back end's order or on its honouring the folder filter.
#include <algorithm>
#include <string>
#include <vector>

#include "flow/actor/Actor.h"
#include "flow/actor/Assert.h"
#include "flow/actor/GenericActors.h"
#include "flow/actor/UnitTest.h"
#include "flow/trace/TraceEventCapture.h"
#include "support/MemoryBackupContainer.h"

namespace {

Future<Void> writeFinished(Future<Reference<IBackupFile>> opening) {
	Reference<IBackupFile> file = co_await opening;
	Future<Void> appended = file->append("x", 1);
	co_await appended;
	Future<Void> finished = file->finish();
	co_await finished;
	co_return Void();
}

template <class T>
std::vector<std::string> namesOf(const std::vector<T>& files) {
	std::vector<std::string> names;
	for (const T& f : files)
		names.push_back(f.fileName);
	std::sort(names.begin(), names.end());
	return names;
}

} // namespace

TEST_CASE("/qvnclient/container/versionProperties") {
	auto c = makeReference<MemoryBackupContainer>();
	VersionPropertyFile prop = c->logBeginVersionProperty();
	ASSERT_EQ(prop.path, "properties/log_begin_version");

	{
		TraceEventCapture capture;
		Optional<Version> missing = co_await prop.read();
		ASSERT(!missing.present());
		ASSERT(capture.eventsOfType("BackupContainerReadPropertyFailed").empty());
	}
	co_await prop.write(42);
	ASSERT_EQ(c->files["properties/log_begin_version"], "42");
	Optional<Version> v = co_await prop.read();
	ASSERT(v.present() && v.get() == 42);

	// (stored text, value or error)
	struct Case {
		std::string text;
		Version value;
		bool valid;
	};
	const std::vector<Case> cases = {
	    {"-7", -7, true},        {" 42", 42, true},
	    {"42\n", 0, false},      {"", 0, false},
	    {"forty-two", 0, false}, {"9223372036854775807", 9223372036854775807LL, true},
	    {"1 2", 0, false},       {std::string(100, '1'), 0, false},
	};
	for (const Case& k : cases) {
		c->files[prop.path] = k.text;
		TraceEventCapture capture;
		Future<Optional<Version>> read = prop.read();
		co_await ready(read);
		if (k.valid) {
			ASSERT(!read.isError() && read.get().get() == k.value);
			continue;
		}
		ASSERT(read.isError() && read.getError().code() == error_code_backup_invalid_info);
		ASSERT_EQ(capture.eventsOfType("BackupContainerInvalidProperty").size(), size_t(1));
		ASSERT_EQ(capture.eventsOfType("BackupContainerReadPropertyFailed").size(), size_t(1));
	}

	// Back-end failures pass through with their trace; file_not_found at any step means absent.
	c->files[prop.path] = "1";
	for (int code : {error_code_io_error, error_code_file_not_found}) {
		c->faults = [code](const std::string& op, const std::string&) {
			return op == "readFile" ? Error(code) : Error();
		};
		Future<Optional<Version>> read = prop.read();
		co_await ready(read);
		if (code == error_code_file_not_found)
			ASSERT(!read.isError() && !read.get().present());
		else
			ASSERT(read.isError() && read.getError().code() == code);
	}
	c->faults = [](const std::string& op, const std::string&) { return op == "finish" ? io_error() : Error(); };
	{
		TraceEventCapture capture;
		Future<Void> write = c->expiredEndVersionProperty().write(5);
		co_await ready(write);
		ASSERT(write.isError() && write.getError().code() == error_code_io_error);
		ASSERT_EQ(capture.eventsOfType("BackupContainerWritePropertyFailed").size(), size_t(1));
	}
	co_return Void();
}

TEST_CASE("/qvnclient/container/listings") {
	auto c = makeReference<MemoryBackupContainer>();
	Reference<BackupContainerFileSystem> fs = c;
	// Plain logs [0,50) [50,100) [100,150) [150,200); a partitioned one; an unfinished one.
	for (Version b = 0; b < 200; b += 50)
		co_await writeFinished(fs->writeLogFile(b, b + 50, 1024));
	co_await writeFinished(fs->writeTaggedLogFile(0, 100, 1024, 1, 2));
	c->files["logs/0000/0000/log,10,20,abc,1024.temp"] = "";
	// A partitioned-form name under "logs/" counts as what its name says.
	c->files["logs/0000/0000/log,60,70,abc,0-of-2,1024"] = "";

	std::vector<LogFile> logs = co_await fs->listLogFiles(0, 100, false);
	ASSERT_EQ(logs.size(), size_t(4));
	int partitioned = 0;
	for (const LogFile& f : logs) {
		ASSERT(f.endVersion > 0 && f.beginVersion <= 100);
		partitioned += f.isPartitionedLog();
	}
	ASSERT_EQ(partitioned, 1);
	std::vector<LogFile> plogs = co_await fs->listLogFiles(50, 1000, true);
	ASSERT(plogs.size() == 1 && plogs[0].tagId == 1 && plogs[0].totalTags == 2);
	std::vector<LogFile> none = co_await fs->listLogFiles(200, 1000, false);
	ASSERT(none.empty());

	// Range files: bounds inclusive, current layout first, then the old one.
	co_await writeFinished(fs->writeRangeFile(100, 0, 100, 1024));
	co_await writeFinished(fs->writeRangeFile(100, 1, 150, 1024));
	co_await writeFinished(fs->writeRangeFile(300, 0, 300, 1024));
	c->files["ranges/0000000/0000/range,150,old,1024"] = "";
	std::vector<RangeFile> ranges = co_await fs->listRangeFiles(100, 150);
	ASSERT_EQ(ranges.size(), size_t(3));
	ASSERT(ranges.back().fileName.starts_with("ranges/"));
	ASSERT(ranges[0].fileName.starts_with("kvranges/") && ranges[1].fileName.starts_with("kvranges/"));

	// Snapshots [50,100] and [200,300] asked for [100,200): only the first; results sorted.
	c->files["snapshots/snapshot,200,300,1"] = "";
	c->files["snapshots/snapshot,50,100,1"] = "";
	c->files["snapshots/snapshot,50,60,1"] = "";
	std::vector<KeyspaceSnapshotFile> snaps = co_await fs->listKeyspaceSnapshots(100, 200);
	ASSERT(snaps.size() == 1 && snaps[0].beginVersion == 50 && snaps[0].endVersion == 100);
	std::vector<KeyspaceSnapshotFile> all = co_await fs->listKeyspaceSnapshots(0, 9223372036854775807LL);
	ASSERT_EQ(all.size(), size_t(3));
	ASSERT(all[0].endVersion == 60 && all[1].endVersion == 100 && all[2].beginVersion == 200);

	// A failing listing fails the operation with its error.
	c->faults = [](const std::string& op, const std::string& path) {
		return op == "listFiles" && path == "ranges/" ? io_error() : Error();
	};
	Future<std::vector<RangeFile>> failing = fs->listRangeFiles(0, 1000);
	co_await ready(failing);
	ASSERT(failing.isError() && failing.getError().code() == error_code_io_error);
	co_return Void();
}

TEST_CASE("/qvnclient/container/folderFilters") {
	// The log margin reaches back from the begin version, clamped at 0.
	const std::string firstKey = folderKey("logs", 0, 11);
	ASSERT_EQ(firstKey, "logs00000000");
	const std::string lastKey = folderKey("logs", 3000000000000000LL, 11);
	FolderFilter filter = rangeFolderFilter(firstKey, lastKey);
	// (folder, accepted)
	const std::vector<std::pair<std::string, bool>> cases = {
	    {"", true},
	    {"logs/", true},
	    {"logs/0000/", true},
	    {"logs/0002/", true},
	    {"logs/0003/0000/", true},
	    {"logs/0003/0001/", false},
	    {"logs/0004/", false},
	    {"plogs/", false},
	};
	for (const auto& [folder, accepted] : cases)
		ASSERT_EQ(filter(folder), accepted);
	co_return Void();
}

TEST_CASE("/qvnclient/container/appendStringRefWithLen") {
	auto c = makeReference<MemoryBackupContainer>();
	Reference<IBackupFile> file = co_await c->writeFile("f");
	const std::string abc = "abc";
	const Standalone<StringRef> three{StringRef(abc)};
	const Standalone<StringRef> empty;
	co_await file->appendStringRefWithLen(three);
	co_await file->appendStringRefWithLen(empty);
	co_await file->finish();
	ASSERT_EQ(c->files["f"], std::string("\0\0\0\x03"
	                                     "abc\0\0\0\0",
	                                     11));
	ASSERT_EQ(file->size(), 11);
	co_return Void();
}
