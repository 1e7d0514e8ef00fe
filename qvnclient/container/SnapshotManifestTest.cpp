// Manifests: every byte value survives a key's round trip, the exact text written, and the
// reader's verdict on damaged manifests.
#include <string>
#include <vector>

#include "flow/actor/Actor.h"
#include "flow/actor/Assert.h"
#include "flow/actor/GenericActors.h"
#include "flow/actor/UnitTest.h"
#include "flow/trace/TraceEventCapture.h"
#include "qvnclient/container/SnapshotManifest.h"
#include "support/MemoryBackupContainer.h"

TEST_CASE("/qvnclient/container/manifestCodec") {
	std::string all;
	for (int b = 0; b < 256; ++b)
		all += char(b);
	const std::string literal = manifestString(all);
	ManifestJson parsed = ManifestJson::parse(literal);
	ASSERT(parsed.kind == ManifestJson::Kind::String && parsed.text == all);
	// Upper-case hex, the short escapes, and the reader's extra forms.
	ASSERT_EQ(manifestString(std::string("\x00\"\\\xff\n/", 6)), "\"\\u0000\\\"\\\\\\u00FF\\n/\"");
	ASSERT_EQ(ManifestJson::parse("\"\\x41\\/\\u00e9\"").text, "A/\xe9");

	const std::vector<std::string> names = {"range,300,a,10", "range,100,b,10", "range,200,c,10"};
	const std::vector<std::pair<std::string, std::string>> keys = {
	    {"m", "z"}, {std::string("\x00", 1), "c"}, {"c", "m"}};
	ManifestText text = encodeManifest(names, keys, 77, true);
	ASSERT(text.beginVersion == 100 && text.endVersion == 300);
	ASSERT_EQ(text.json,
	          "{\"beginVersion\":100,\"endVersion\":300,\"files\":[\"range,300,a,10\",\"range,100,b,10\",\"range,200,c,"
	          "10\"],\"keyRanges\":{\"range,100,b,10\":{\"beginKey\":\"\\u0000\",\"endKey\":\"c\"},\"range,200,c,10\":{"
	          "\"beginKey\":\"c\",\"endKey\":\"m\"},\"range,300,a,10\":{\"beginKey\":\"m\",\"endKey\":\"z\"}},"
	          "\"totalBytes\":77}");
	ASSERT_EQ(encodeManifest(names, keys, 77, false).json,
	          "{\"beginVersion\":100,\"endVersion\":300,\"files\":[\"range,300,a,10\",\"range,100,b,10\",\"range,200,c,"
	          "10\"],\"totalBytes\":77}");
	try {
		encodeManifest({"log,1,2,a,3"}, {{"a", "b"}}, 0, false);
		ASSERT(false);
	} catch (Error& e) {
		ASSERT_EQ(e.code(), error_code_restore_unknown_file_type);
	}
	co_return Void();
}

TEST_CASE("/qvnclient/container/readKeyspaceSnapshot") {
	auto c = makeReference<MemoryBackupContainer>();
	const std::string r1 = "kvranges/snapshot.000000000000000100/0/range,100,a,10";
	const std::string r2 = "kvranges/snapshot.000000000000000100/0/range,200,b,10";
	c->files[r1] = "1";
	c->files[r2] = "22";
	KeyspaceSnapshotFile snapshot;
	snapshot.beginVersion = 100;
	snapshot.endVersion = 200;
	snapshot.fileName = "snapshots/snapshot,100,200,3";
	const std::string files = "\"files\":[\"" + r2 + "\",\"" + r1 + "\"]";
	const std::string keyRange = "\"keyRanges\":{\"" + r1 + "\":{\"beginKey\":\"a\",\"endKey\":\"b\"}}";

	// (manifest text, error, ranges returned, key ranges returned)
	struct Case {
		std::string json;
		int error;
		size_t ranges = 0, keyRanges = 0;
	};
	const std::vector<Case> cases = {
	    {"{\"beginVersion\":100,\"endVersion\":200," + files + "," + keyRange + "}", 0, 2, 1},
	    {"{\"beginVersion\":100,\"endVersion\":200," + files + "}", 0, 2, 0},
	    {"{\"beginVersion\":100,\"endVersion\":200,\"files\":[]}", 0, 0, 0},
	    {"{\"beginVersion\":100,\"endVersion\":200," + files + ",\"keyRanges\":[1]}", 0, 2, 0},
	    // Cut short: what was parsed stays.
	    {"{\"beginVersion\":100,\"endVersion\":200," + files + ",\"keyRan", 0, 2, 0},
	    {"{\"beginVersion\":\"100\",\"endVersion\":200," + files + "}", error_code_restore_corrupted_data},
	    {"{\"beginVersion\":100,\"endVersion\":201," + files + "}", error_code_restore_corrupted_data},
	    {"{\"beginVersion\":100,\"endVersion\":200,\"files\":{}}", error_code_restore_corrupted_data},
	    {"{\"beginVersion\":100,\"endVersion\":200,\"files\":[1]}", error_code_restore_corrupted_data},
	    {"{\"beginVersion\":100,\"endVersion\":200}", error_code_restore_corrupted_data},
	    {"{\"beginVersion\":100,\"endVersion\":200," + files + ",\"keyRanges\":{\"x\":{\"beginKey\":\"a\"}}}",
	     error_code_restore_corrupted_data},
	    {"{\"beginVersion\":100,\"endVersion\":200," + files +
	         ",\"keyRanges\":{\"x\":{\"beginKey\":\"b\",\"endKey\":"
	         "\"a\"}}}",
	     error_code_inverted_range},
	    {"{\"beginVersion\":100,\"endVersion\":200,\"files\":[\"" + r1 + "\",\"gone1\",\"gone2\"]}",
	     error_code_restore_missing_data},
	};
	for (const Case& k : cases) {
		c->files[snapshot.fileName] = k.json;
		TraceEventCapture capture;
		Future<std::pair<std::vector<RangeFile>, KeyRangesByFile>> read = readKeyspaceSnapshot(c, snapshot);
		co_await ready(read);
		ASSERT_EQ(read.isError() ? read.getError().code() : 0, k.error);
		if (k.error == error_code_restore_missing_data) {
			ASSERT_EQ(capture.eventsOfType("FileRestoreMissingRangeFile").size(), size_t(2));
			auto summary = capture.eventsOfType("FileRestoreMissingRangeFileSummary");
			ASSERT(summary.size() == 1 && TraceEventCapture::field(summary[0], "Count") == "2");
		}
		if (k.error) continue;
		ASSERT_EQ(read.get().first.size(), k.ranges);
		ASSERT_EQ(read.get().second.size(), k.keyRanges);
		if (k.ranges) ASSERT(read.get().first[0].fileName == r2 && read.get().first[0].fileSize == 2);
	}

	// Written and read back whole, keys byte for byte.
	c->files.erase(snapshot.fileName);
	const Key begin(StringRef(std::string("\x00\xff", 2))), end(StringRef(std::string("\xff\xff", 2)));
	std::vector<std::string> written = {r1, r2};
	std::vector<std::pair<Key, Key>> writtenKeys = {{begin, end}, {end, end}};
	Future<Void> writing = writeKeyspaceSnapshotFile(c, written, writtenKeys, 3, true);
	co_await writing;
	ASSERT(c->files.count(snapshot.fileName));
	std::pair<std::vector<RangeFile>, KeyRangesByFile> back = co_await readKeyspaceSnapshot(c, snapshot);
	ASSERT_EQ(back.first.size(), size_t(2));
	ASSERT(back.second.at(r1).begin == begin && back.second.at(r1).end == end);
	co_return Void();
}
