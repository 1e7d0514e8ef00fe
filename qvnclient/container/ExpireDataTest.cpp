// Expire over in-memory containers: version arguments, the restorability check, files crossing
// the end (one or several), bounded concurrent deletes with progress, and an interrupted expire
// finished by a rerun.
#include <limits>
#include <string>
#include <vector>

#include "flow/actor/Actor.h"
#include "flow/actor/Assert.h"
#include "flow/actor/GenericActors.h"
#include "flow/actor/UnitTest.h"
#include "qvnclient/container/DescribeBackup.h"
#include "qvnclient/container/ExpireData.h"
#include "qvnclient/knobs/KnobCollections.h"
#include "support/MemoryBackupContainer.h"

namespace {

std::string addLog(Reference<MemoryBackupContainer> c, Version begin, Version end) {
	const std::string name = logFilePath(begin, end, 100);
	c->files[name] = "l";
	return name;
}

std::string addTaggedLog(Reference<MemoryBackupContainer> c, Version begin, Version end, int tag, int total) {
	const std::string name = taggedLogFilePath(begin, end, 100, uint16_t(tag), total);
	c->files[name] = "l";
	return name;
}

class ConcurrentDeletes {
public:
	explicit ConcurrentDeletes(int n) : saved(knob()) { knob() = n; }
	~ConcurrentDeletes() { knob() = saved; }

private:
	static int& knob() { return const_cast<ClientKnobs&>(*CLIENT_KNOBS).BACKUP_CONCURRENT_DELETES; }
	int saved;
};

int errorOf(const Future<Void>& f) {
	return f.isError() ? f.getError().code() : 0;
}

Future<int> expire(Reference<MemoryBackupContainer> c, Version end, bool force, ExpireStepProgress* progress = nullptr,
                   Version restorableBegin = std::numeric_limits<Version>::max()) {
	Future<Void> f = expireData(c, end, force, progress, restorableBegin);
	co_await ready(f);
	co_return errorOf(f);
}

std::string property(Reference<MemoryBackupContainer> c, const std::string& name) {
	auto it = c->files.find("properties/" + name);
	return it == c->files.end() ? "<none>" : it->second;
}

} // namespace

TEST_CASE("/qvnclient/container/expire/arguments") {
	auto c = makeReference<MemoryBackupContainer>();
	addLog(c, 0, 500);
	addLog(c, 500, 1000);
	c->files["snapshots/snapshot,600,700,1"] = "";
	// (end, force, restorableBegin, error)
	struct Case {
		Version end;
		bool force;
		Version restorableBegin;
		int error;
	};
	const std::vector<Case> cases = {
	    {-1, true, std::numeric_limits<Version>::max(), error_code_invalid_option_value},
	    {600, true, 500, error_code_backup_cannot_expire},
	    // The only restorable snapshot lies after the window's end: force needed.
	    {600, false, 650, error_code_backup_cannot_expire},
	    {-300, false, std::numeric_limits<Version>::max(), 0}, // 1000 - 300 = 700 > 600: needs force
	};
	for (const Case& k : cases) {
		const int error = co_await expire(c, k.end, k.force, nullptr, k.restorableBegin);
		if (k.end == -300) {
			ASSERT_EQ(error, error_code_backup_cannot_expire);
			continue;
		}
		ASSERT_EQ(error, k.error);
	}
	ASSERT_EQ(property(c, "expired_end_version"), "<none>");
	// Relative: 1000 - 500 = 500; the snapshot [600,700] stays restorable.
	ASSERT_EQ(co_await expire(c, -500, false), 0);
	ASSERT_EQ(property(c, "expired_end_version"), "500");
	ASSERT_EQ(property(c, "unreliable_end_version"), "500");
	// At or below the expired end: nothing to do.
	c->faults = [](const std::string& op, const std::string&) { return op == "listFiles" ? io_error() : Error(); };
	ASSERT_EQ(co_await expire(c, 400, true), error_code_io_error); // describe lists too
	c->faults = {};
	ASSERT_EQ(co_await expire(c, 500, true), 0);

	auto empty = makeReference<MemoryBackupContainer>();
	ASSERT_EQ(co_await expire(empty, -100, true), error_code_invalid_option_value);
	co_return Void();
}

TEST_CASE("/qvnclient/container/expire/crossingFiles") {
	// A log file [90,120) crossing 100 stays, and the end moves back to 90.
	auto c = makeReference<MemoryBackupContainer>();
	const std::string early = addLog(c, 0, 90);
	const std::string crossing = addLog(c, 90, 120);
	c->files[rangeFilePath(80, 0, 80, 100)] = "r";
	const std::string keptRange = rangeFilePath(80, 1, 95, 100);
	c->files[keptRange] = "r";
	c->files["snapshots/snapshot,80,85,1"] = "";
	c->files["snapshots/snapshot,90,95,1"] = "";
	ASSERT_EQ(co_await expire(c, 100, true), 0);
	ASSERT(!c->files.count(early) && c->files.count(crossing) && c->files.count(keptRange));
	ASSERT(!c->files.count("snapshots/snapshot,80,85,1") && c->files.count("snapshots/snapshot,90,95,1"));
	ASSERT(property(c, "expired_end_version") == "90" && property(c, "unreliable_end_version") == "90");

	// Partitioned: both tags cross at different begins; neither loses data.
	auto p = makeReference<MemoryBackupContainer>();
	const std::string t0old = addTaggedLog(p, 0, 50, 0, 2);
	const std::string t0 = addTaggedLog(p, 50, 150, 0, 2);
	const std::string t1 = addTaggedLog(p, 0, 130, 1, 2);
	ASSERT_EQ(co_await expire(p, 100, true), 0);
	ASSERT(p->files.count(t0) && p->files.count(t1) && p->files.count(t0old));
	ASSERT_EQ(property(p, "expired_end_version"), "0");

	// A file ending exactly at the end goes; the end stays.
	auto exact = makeReference<MemoryBackupContainer>();
	const std::string ends = addLog(exact, 0, 100);
	addLog(exact, 100, 200);
	ASSERT_EQ(co_await expire(exact, 100, true), 0);
	ASSERT(!exact->files.count(ends) && property(exact, "expired_end_version") == "100");
	co_return Void();
}

TEST_CASE("/qvnclient/container/expire/deletes") {
	ConcurrentDeletes concurrent(100);
	auto c = makeReference<MemoryBackupContainer>();
	for (int i = 0; i < 250; ++i)
		addLog(c, i, i + 1);
	addLog(c, 1000, 2000);
	c->slowDeletes = true;
	ExpireStepProgress progress;
	ASSERT_EQ(co_await expire(c, 500, true, &progress), 0);
	ASSERT_EQ(c->mostOutstandingDeletes, 100);
	ASSERT(progress.stepName == "Final metadata update" && progress.doneCount == 250);
	ASSERT_EQ(c->files.size(), size_t(3)); // the last log and two properties

	// A failing delete leaves the unreliable end raised and the expired end as it was; a rerun
	// completes the job.
	auto f = makeReference<MemoryBackupContainer>();
	for (int i = 0; i < 10; ++i)
		addLog(f, i * 10, i * 10 + 10);
	addLog(f, 1000, 2000);
	int deletes = 0;
	f->faults = [&deletes](const std::string& op, const std::string&) {
		return op == "deleteFile" && ++deletes == 5 ? io_error() : Error();
	};
	ASSERT_EQ(co_await expire(f, 100, true), error_code_io_error);
	ASSERT(property(f, "unreliable_end_version") == "100" && property(f, "expired_end_version") == "<none>");
	f->faults = {};
	ASSERT_EQ(co_await expire(f, 100, true), 0);
	ASSERT(property(f, "expired_end_version") == "100" && f->files.size() == 3);

	ExpireStepProgress text;
	text.stepName = "Listing files";
	ASSERT_EQ(text.toString(), "Listing files...");
	text.stepName = "Deleting files";
	text.totalCount = 4;
	text.doneCount = 3;
	ASSERT_EQ(text.toString(), "Deleting files...3/4 (75.00%)");
	co_return Void();
}
