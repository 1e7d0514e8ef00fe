// Continuity of plain and partitioned log files, on the worked cases: chains with overlaps and
// gaps, partitions joining and changing count, contained files, and the coverage test.
#include <algorithm>
#include <vector>

#include "flow/actor/Actor.h"
#include "flow/actor/Assert.h"
#include "flow/actor/UnitTest.h"
#include "qvnclient/container/LogContinuity.h"

namespace {

LogFile plain(Version begin, Version end) {
	LogFile f;
	f.beginVersion = begin;
	f.endVersion = end;
	return f;
}

LogFile tagged(Version begin, Version end, int tag, int total, int64_t size = 10) {
	LogFile f = plain(begin, end);
	f.tagId = tag;
	f.totalTags = total;
	f.fileSize = size;
	return f;
}

std::vector<LogFile> sorted(std::vector<LogFile> files) {
	std::stable_sort(files.begin(), files.end());
	return files;
}

} // namespace

TEST_CASE("/qvnclient/container/chainContinuousLogs") {
	const std::vector<LogFile> files = {plain(0, 100), plain(100, 200), plain(150, 250), plain(200, 300)};
	std::vector<LogFile> chained;
	Version end = 100;
	chainContinuousLogs(files, &chained, &end, 1000);
	ASSERT_EQ(end, 300);
	ASSERT(chained.size() == 3 && chained[2].beginVersion == 200);

	// A gap stops the chain; so does the target.
	end = 100;
	chainContinuousLogs({plain(0, 100), plain(120, 200)}, nullptr, &end, 1000);
	ASSERT_EQ(end, 100);
	end = 100;
	chainContinuousLogs(files, nullptr, &end, 99);
	ASSERT_EQ(end, 100);
	co_return Void();
}

TEST_CASE("/backup/continuous") {
	// Steps: the records appended, then checks of cont(b, e) (expected 0/1) or end(b) (expected version).
	struct Check {
		bool isEnd;
		Version b, e, expected;
	};
	struct Step {
		std::vector<LogFile> records;
		std::vector<Check> checks;
	};
	auto record = [](Version b, Version e, const char* name, int64_t size, int tag, int total) {
		LogFile f = tagged(b, e, tag, total, size);
		f.blockSize = 10;
		f.fileName = name;
		return f;
	};
	const std::vector<Step> steps = {
	    {{record(0, 100, "file1", 100, 0, 2)}, {{false, 0, 99, 0}, {true, 0, 0, 0}}},
	    {{record(0, 100, "file2", 200, 1, 2)}, {{false, 0, 99, 1}, {false, 0, 100, 0}, {true, 0, 0, 99}}},
	    {{record(100, 200, "file3", 200, 0, 3), record(100, 250, "file4", 200, 1, 3)},
	     {{false, 0, 99, 1}, {false, 0, 100, 0}, {false, 50, 150, 0}, {true, 0, 0, 99}}},
	    {{record(100, 300, "file5", 200, 2, 3)},
	     {{false, 50, 150, 1}, {false, 50, 200, 0}, {false, 10, 199, 1}, {true, 0, 0, 199}, {true, 100, 0, 199}}},
	    {{record(250, 300, "file6", 200, 0, 3)}, {{false, 50, 240, 0}, {false, 100, 280, 0}, {true, 99, 0, 199}}},
	    {{record(250, 300, "file7", 200, 1, 3)}, {{false, 100, 280, 0}}},
	    {{record(200, 250, "file8", 200, 0, 3)}, {{false, 0, 299, 1}, {false, 100, 280, 1}, {true, 150, 0, 299}}},
	    {{record(300, 400, "file10", 200, 0, 1)},
	     {{false, 0, 399, 1},
	      {false, 100, 399, 1},
	      {false, 150, 399, 1},
	      {false, 250, 399, 1},
	      {true, 0, 0, 399},
	      {true, 99, 0, 399},
	      {true, 250, 0, 399}}},
	};
	std::vector<LogFile> files;
	for (const Step& step : steps) {
		files.insert(files.end(), step.records.begin(), step.records.end());
		std::sort(files.begin(), files.end());
		for (const Check& c : step.checks) {
			if (c.isEnd)
				ASSERT_EQ(getPartitionedLogsContinuousEndVersion(files, c.b), c.expected);
			else
				ASSERT_EQ(isPartitionedLogsContinuous(files, c.b, c.e), c.expected == 1);
		}
	}
	co_return Void();
}

TEST_CASE("/qvnclient/container/partitionedEnd") {
	// A covering file replaces the one it covers; a file inside another is dropped; both count
	// for the initial end.
	std::vector<LogFile> replaced = {tagged(0, 50, 0, 1, 5), tagged(0, 100, 0, 1, 10), tagged(10, 20, 0, 1, 1)};
	ASSERT_EQ(getPartitionedLogsContinuousEndVersion(sorted(replaced), 0), 99);
	// A covering file smaller than what it covers is corrupt.
	try {
		getPartitionedLogsContinuousEndVersion(sorted({tagged(0, 50, 0, 1, 50), tagged(0, 100, 0, 1, 10)}), 0);
		ASSERT(false);
	} catch (Error& e) {
		ASSERT_EQ(e.code(), error_code_internal_error);
	}
	ASSERT_EQ(getPartitionedLogsContinuousEndVersion({}, 0), 0);
	co_return Void();
}

TEST_CASE("/qvnclient/container/checkPartitionContinuity") {
	const std::vector<LogFile> files = {tagged(10, 50, 0, 1), tagged(50, 80, 0, 2), tagged(90, 120, 0, 2)};
	const std::vector<int> all = {0, 1, 2};
	PartitionRanges ranges;
	// The first file begins after the begin: false, nothing recorded.
	ASSERT(!checkPartitionContinuity(files, all, 0, 100, &ranges));
	ASSERT(ranges.empty());
	// A gap at 80: the stretches before it are recorded with their counts.
	ASSERT(!checkPartitionContinuity(files, all, 10, 100, &ranges));
	const PartitionRanges expected = {{{10, 49}, 1}, {{50, 79}, 2}};
	ASSERT(ranges == expected);
	ASSERT(checkPartitionContinuity(files, {0, 1}, 20, 79, nullptr));
	ASSERT(!checkPartitionContinuity(files, {}, 0, 1, nullptr));
	co_return Void();
}

TEST_CASE("/qvnclient/container/dropContainedLogFiles") {
	// (input sorted by tag, begin, end; kept begin/end/tag)
	std::vector<LogFile> kept = dropContainedLogFiles({tagged(0, 50, 0, 1, 5), tagged(0, 100, 0, 1, 10)});
	ASSERT(kept.size() == 1 && kept[0].endVersion == 100);
	kept = dropContainedLogFiles({tagged(0, 100, 0, 1, 10), tagged(0, 50, 0, 1, 5)});
	ASSERT(kept.size() == 1 && kept[0].endVersion == 100);
	kept = dropContainedLogFiles({tagged(0, 100, 0, 2), tagged(0, 100, 1, 2)});
	ASSERT_EQ(kept.size(), size_t(2));
	kept = dropContainedLogFiles({tagged(0, 100, 0, 1), tagged(0, 100, 0, 1), tagged(50, 150, 0, 1)});
	ASSERT(kept.size() == 2 && kept[1].beginVersion == 50);
	ASSERT(dropContainedLogFiles({}).empty());
	try {
		dropContainedLogFiles({tagged(0, 100, 0, 1, 1), tagged(0, 50, 0, 1, 5)});
		ASSERT(false);
	} catch (Error& e) {
		ASSERT_EQ(e.code(), error_code_internal_error);
	}
	co_return Void();
}
