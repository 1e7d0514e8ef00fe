// The container's stored names: version folders, the parsers' accept/reject table and the paths
// the writers compose.
#include <string>
#include <vector>

#include "flow/actor/Actor.h"
#include "flow/actor/Assert.h"
#include "flow/actor/UnitTest.h"
#include "qvnclient/container/BackupFileNames.h"

TEST_CASE("/qvnclient/container/versionBucketFolder") {
	// (version, smallestBucket, folder)
	struct Case {
		Version v;
		int bucket;
		std::string folder;
	};
	const std::vector<Case> cases = {
	    {0, 11, "0000/0000"},
	    {0, 8, "0000000/0000"},
	    {9223372036854775807LL, 11, "9223/3720"},
	    {9223372036854775807LL, 8, "9223372/0368"},
	    {123456789012345LL, 11, "0000/1234"},
	};
	for (const Case& c : cases)
		ASSERT_EQ(versionBucketFolder(c.v, c.bucket), c.folder);
	try {
		versionBucketFolder(1, 14);
		ASSERT(false);
	} catch (Error& e) {
		ASSERT_EQ(e.code(), error_code_internal_error);
	}
	ASSERT_EQ(fileNamePart("a/b\\c"), "c");
	ASSERT_EQ(fileNamePart("plain"), "plain");
	co_return Void();
}

TEST_CASE("/qvnclient/container/parseNames") {
	// Log names: (path, accepted, begin, end, blockSize, tagId, totalTags)
	struct LogCase {
		std::string path;
		bool accepted;
		Version begin = 0, end = 0;
		uint32_t blockSize = 0;
		int tagId = -1, totalTags = -1;
	};
	const std::vector<LogCase> logCases = {
	    {"log,100,200,abc,1048576", true, 100, 200, 1048576},
	    {"logs/0000/0000/log,100,200,abc,1048576", true, 100, 200, 1048576},
	    {"log,100,200,,1048576", false},
	    {"log,100,200,abc,1048576.temp", false},
	    {"log,100,200,abc,1048576\n", false},
	    {"log,100,200,abc,3-of-4,1048576", true, 100, 200, 1048576, 3, 4},
	    {"log,100,200,abc,-1-of-4,1048576", false},
	    {"log,100,200,abc,5-of-4,1048576", true, 100, 200, 1048576, 5, 4},
	    {"range,100,abc,1048576", false},
	};
	for (const LogCase& c : logCases) {
		LogFile f;
		f.fileName = "untouched";
		ASSERT_EQ(parseLogFileName(f, c.path, 77), c.accepted);
		if (!c.accepted) {
			ASSERT_EQ(f.fileName, "untouched");
			continue;
		}
		ASSERT_EQ(f.beginVersion, c.begin);
		ASSERT_EQ(f.endVersion, c.end);
		ASSERT_EQ(f.blockSize, c.blockSize);
		ASSERT_EQ(f.tagId, c.tagId);
		ASSERT_EQ(f.totalTags, c.totalTags);
		ASSERT_EQ(f.fileName, c.path);
		ASSERT_EQ(f.fileSize, 77);
	}

	RangeFile r;
	ASSERT(parseRangeFileName(r, "kvranges/snapshot.000000000000000001/0/range,100,abc,1048576", 5));
	ASSERT(r.version == 100 && r.blockSize == 1048576 && r.fileSize == 5);
	ASSERT(!parseRangeFileName(r, "range,100,abc", 5));
	ASSERT(!parseRangeFileName(r, "range,100,abc,1048576.part", 5));

	KeyspaceSnapshotFile s;
	ASSERT(parseSnapshotFileName(s, "snapshots/snapshot,100,200,300"));
	ASSERT(s.beginVersion == 100 && s.endVersion == 200 && s.totalBytes == 300 && !s.restorable.present());
	ASSERT(!parseSnapshotFileName(s, "snapshots/snapshot,100,200,300,4"));
	co_return Void();
}

TEST_CASE("/qvnclient/container/composedNames") {
	const std::string log = logFilePath(0, 100, 1048576);
	ASSERT(log.starts_with("logs/0000/0000/log,0,100,"));
	ASSERT(log.ends_with(",1048576"));
	ASSERT(log != logFilePath(0, 100, 1048576));
	LogFile f;
	ASSERT(parseLogFileName(f, log, 0) && f.tagId == -1);

	const std::string tagged = taggedLogFilePath(123456789012345LL, 123456789012346LL, 4096, 65535, 70000);
	ASSERT(tagged.starts_with("plogs/0000/1234/log,123456789012345,123456789012346,"));
	ASSERT(tagged.ends_with(",65535-of-70000,4096"));
	ASSERT(parseLogFileName(f, tagged, 0) && f.tagId == 65535 && f.totalTags == 70000);

	// 5000 range files to a subfolder (outside simulation, never the old layout).
	ASSERT(rangeFilePath(7, 4999, 9, 100).starts_with("kvranges/snapshot.000000000000000007/0/range,9,"));
	ASSERT(rangeFilePath(7, 5000, 9, 100).starts_with("kvranges/snapshot.000000000000000007/1/range,9,"));
	ASSERT_EQ(snapshotFilePath(1, 2, 3), "snapshots/snapshot,1,2,3");

	// Share of a snapshot's span before the expired end: (snapshot, expiredEnd, percent)
	KeyspaceSnapshotFile snap;
	snap.beginVersion = 100;
	snap.endVersion = 200;
	ASSERT_EQ(snap.expiredPct(100), 0.0);
	ASSERT_EQ(snap.expiredPct(150), 50.0);
	ASSERT_EQ(snap.expiredPct(1000), 100.0);
	snap.endVersion = 100;
	ASSERT_EQ(snap.expiredPct(101), 100.0);
	co_return Void();
}
