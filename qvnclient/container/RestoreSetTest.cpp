// Restore-set selection over in-memory containers: the newest usable snapshot wins, logs must
// start at it and reach the target, key-range filters choose range files, and partitioned logs
// must cover every partition.
#include <string>
#include <vector>

#include "flow/actor/Actor.h"
#include "flow/actor/Assert.h"
#include "flow/actor/GenericActors.h"
#include "flow/actor/UnitTest.h"
#include "flow/trace/TraceEventCapture.h"
#include "qvnclient/container/RestoreSet.h"
#include "qvnclient/container/SnapshotManifest.h"
#include "support/MemoryBackupContainer.h"

namespace {

// A snapshot of range files at the given versions, file i holding keys [i, i+1) as one letter each.
Future<Void> addSnapshotFiles(Reference<MemoryBackupContainer> c, std::vector<Version> versions, bool keyRanges) {
	std::vector<std::string> names;
	std::vector<std::pair<Key, Key>> keys;
	for (size_t i = 0; i < versions.size(); ++i) {
		const std::string name = rangeFilePath(versions.front(), int(i), versions[i], 100);
		c->files[name] = "r";
		names.push_back(name);
		const std::string b(1, char('a' + i)), e(1, char('a' + i + 1));
		keys.emplace_back(Key(StringRef(b)), Key(StringRef(e)));
	}
	Future<Void> writing = writeKeyspaceSnapshotFile(c, names, keys, 1, keyRanges);
	co_await writing;
	co_return Void();
}

template <class... V>
Future<Void> addSnapshot(Reference<MemoryBackupContainer> c, bool keyRanges, V... versions) {
	return addSnapshotFiles(c, std::vector<Version>{Version(versions)...}, keyRanges);
}

void addLog(Reference<MemoryBackupContainer> c, Version begin, Version end) {
	c->files[logFilePath(begin, end, 100)] = "l";
}

void addTaggedLog(Reference<MemoryBackupContainer> c, Version begin, Version end, int tag, int total) {
	c->files[taggedLogFilePath(begin, end, 100, uint16_t(tag), total)] = "l";
}

Future<Optional<RestorableFileSet>> restoreSet(Reference<MemoryBackupContainer> c, Version target,
                                               Optional<KeyRange> filter = {}, bool logsOnly = false) {
	std::vector<KeyRange> filters;
	if (filter.present()) filters.push_back(filter.get());
	Future<Optional<RestorableFileSet>> f = getRestoreSet(c, target, filters, logsOnly, invalidVersion);
	Optional<RestorableFileSet> result = co_await f;
	co_return result;
}

KeyRange keys(const char* b, const char* e) {
	return KeyRange(KeyRangeRef(StringRef(std::string(b)), StringRef(std::string(e))));
}

} // namespace

TEST_CASE("/qvnclient/container/restoreSet/plain") {
	auto c = makeReference<MemoryBackupContainer>();
	co_await addSnapshot(c, true, 100, 150, 200);
	addLog(c, 100, 150);
	addLog(c, 150, 250);

	// latestVersion: the snapshot's end, logs from its begin.
	Optional<RestorableFileSet> latest = co_await restoreSet(c, latestVersion);
	ASSERT(latest.present());
	ASSERT_EQ(latest.get().targetVersion, 200);
	ASSERT_EQ(latest.get().ranges.size(), size_t(3));
	ASSERT_EQ(latest.get().keyRangesByFile.size(), size_t(3));
	ASSERT(latest.get().logs.size() == 2 && latest.get().continuousLogBegin == 100 &&
	       latest.get().continuousLogEnd == 250);

	// (target, present) around the snapshot and the log chain.
	const std::vector<std::pair<Version, bool>> targets = {{99, false}, {199, false}, {200, true},
	                                                       {249, true}, {250, true},  {251, false}};
	for (const auto& [target, present] : targets) {
		Optional<RestorableFileSet> set = co_await restoreSet(c, target);
		ASSERT_EQ(set.present(), present);
	}

	// A filter meeting only the file read at 150: that file alone, no logs needed.
	{
		TraceEventCapture capture;
		Optional<RestorableFileSet> set = co_await restoreSet(c, 150, keys("b", "b\x01"));
		ASSERT(set.present() && set.get().ranges.size() == 1 && set.get().ranges[0].version == 150);
		ASSERT(set.get().logs.empty() && set.get().continuousLogBegin == -1 && set.get().continuousLogEnd == -1);
		ASSERT_EQ(capture.eventsOfType("BackupContainerGetRestorableFilesWithoutLogs").size(), size_t(1));
	}
	Future<Optional<RestorableFileSet>> none = restoreSet(c, 200, keys("x", "y"));
	co_await ready(none);
	ASSERT(none.isError() && none.getError().code() == error_code_backup_not_overlapped_with_keys_filter);

	// logsOnly chains from 0; without any plain log it falls through to the snapshots.
	addLog(c, 0, 100);
	Optional<RestorableFileSet> logsOnly = co_await restoreSet(c, 150, Optional<KeyRange>(), true);
	ASSERT(logsOnly.present() && logsOnly.get().logs.size() == 3 && logsOnly.get().ranges.empty());
	ASSERT(logsOnly.get().continuousLogBegin == 0 && logsOnly.get().continuousLogEnd == 250);
	co_return Void();
}

TEST_CASE("/qvnclient/container/restoreSet/snapshots") {
	auto c = makeReference<MemoryBackupContainer>();
	co_await addSnapshot(c, false, 100, 200);
	co_await addSnapshot(c, false, 300, 400);
	addLog(c, 100, 350);
	addLog(c, 350, 500);
	// The newest snapshot at or before the target serves; without key ranges the filter is ignored.
	Optional<RestorableFileSet> set = co_await restoreSet(c, 450, keys("a", "b"));
	ASSERT(set.present() && set.get().snapshot.beginVersion == 300 && set.get().ranges.size() == 2);
	set = co_await restoreSet(c, 250);
	ASSERT(set.present() && set.get().snapshot.beginVersion == 100);
	// A gap in the logs gives nothing at all.
	c->files.clear();
	co_await addSnapshot(c, false, 100, 200);
	co_await addSnapshot(c, false, 300, 400);
	addLog(c, 100, 350);
	addLog(c, 300, 350);
	addLog(c, 360, 500);
	set = co_await restoreSet(c, 450);
	ASSERT(!set.present());
	co_return Void();
}

TEST_CASE("/qvnclient/container/restoreSet/partitioned") {
	auto c = makeReference<MemoryBackupContainer>();
	co_await addSnapshot(c, true, 50, 100);
	addTaggedLog(c, 0, 200, 0, 2);
	addTaggedLog(c, 0, 120, 1, 2);
	addTaggedLog(c, 60, 70, 1, 2); // inside the previous one: dropped
	Optional<RestorableFileSet> set = co_await restoreSet(c, 119);
	ASSERT(set.present() && set.get().logs.size() == 2);
	ASSERT(set.get().continuousLogBegin == 50 && set.get().continuousLogEnd == 120);
	{
		TraceEventCapture capture;
		set = co_await restoreSet(c, 150);
		ASSERT(!set.present());
		ASSERT_EQ(capture.eventsOfType("BackupFileNotContinuous").size(), size_t(1));
	}
	// A filter naming a file the manifest's key ranges lack is corrupt data.
	c->files.clear();
	const std::string name = rangeFilePath(100, 0, 100, 100);
	c->files[name] = "r";
	c->files["snapshots/snapshot,100,100,1"] = "{\"beginVersion\":100,\"endVersion\":100,\"files\":[\"" + name +
	                                           "\"],\"keyRanges\":{\"other\":{\"beginKey\":\"a\",\"endKey\":\"b\"}}}";
	Future<Optional<RestorableFileSet>> broken = restoreSet(c, 100, keys("a", "b"));
	co_await ready(broken);
	ASSERT(broken.isError() && broken.getError().code() == error_code_unknown_error);
	co_return Void();
}
