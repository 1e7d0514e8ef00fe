// Continuity of plain and partitioned log files, on the worked cases: chains with overlaps and
// gaps, partitions joining and changing count, contained files, and the coverage test.
#include <algorithm>
#include <tuple>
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

TEST_CASE("/qvnclient/container/partitionedContinuity") {
	// Partition 0 of 2 only: nothing is continuous.
	std::vector<LogFile> files = {tagged(0, 100, 0, 2)};
	ASSERT_EQ(getPartitionedLogsContinuousEndVersion(sorted(files), 0), 0);
	files.push_back(tagged(0, 100, 1, 2));
	ASSERT_EQ(getPartitionedLogsContinuousEndVersion(sorted(files), 0), 99);
	ASSERT(isPartitionedLogsContinuous(sorted(files), 0, 99));
	ASSERT(!isPartitionedLogsContinuous(sorted(files), 0, 100));

	// Three partitions from 100 on: the end waits for partition 2.
	files.push_back(tagged(100, 200, 0, 3));
	files.push_back(tagged(100, 250, 1, 3));
	ASSERT_EQ(getPartitionedLogsContinuousEndVersion(sorted(files), 0), 99);
	ASSERT(!isPartitionedLogsContinuous(sorted(files), 50, 150));
	files.push_back(tagged(100, 300, 2, 3));
	ASSERT_EQ(getPartitionedLogsContinuousEndVersion(sorted(files), 0), 199);
	// (begin, end, covered)
	const std::vector<std::tuple<Version, Version, bool>> coverage = {
	    {50, 150, true}, {10, 199, true}, {50, 200, false}, {0, 0, true}, {300, 301, false},
	};
	for (const auto& [begin, end, covered] : coverage)
		ASSERT_EQ(isPartitionedLogsContinuous(sorted(files), begin, end), covered);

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
