// The read-ahead cache over a scripted file: which blocks are read and kept (the worked example),
// reads at and across the end, spans of several blocks, shared and bounded block reads, failed
// blocks read again, and the refused writes.
#include <algorithm>
#include <string>
#include <vector>

#include "flow/actor/Actor.h"
#include "flow/actor/Assert.h"
#include "flow/actor/GenericActors.h"
#include "flow/actor/UnitTest.h"
#include "qvnrpc/file/AsyncFileReadAheadCache.h"
#include "support/ScriptedFile.h"
#include "support/WaitUntil.h"

namespace {

std::string pattern(int n) {
	std::string s(size_t(n), '\0');
	for (int i = 0; i < n; ++i)
		s[size_t(i)] = char('a' + (i * 7 + i / 100) % 26);
	return s;
}

// The offsets of the wrapped file's reads, sorted: block reads queue for their slots and may
// reach the file in any order.
std::vector<int64_t> readOffsets(const ScriptedFile& f) {
	std::vector<int64_t> offsets;
	for (const ScriptedFile::Op& op : f.log)
		if (op.kind == 'r') offsets.push_back(op.offset);
	std::sort(offsets.begin(), offsets.end());
	return offsets;
}

} // namespace

TEST_CASE("/backup/readahead/workedExample") {
	const std::string content = pattern(1000);
	auto file = makeReference<ScriptedFile>("f", content);
	auto cache = makeReference<AsyncFileReadAheadCache>(file, 100, 1, 3, 2);
	// Cached blocks after each sequential read of 100 bytes.
	const std::vector<std::vector<int>> kept = {{0, 1}, {0, 2}, {0, 3}, {0, 4}};
	for (int r = 0; r < int(kept.size()); ++r) {
		std::string buf(100, '\0');
		const int n = co_await cache->read(buf.data(), 100, r * 100);
		ASSERT_EQ(n, 100);
		ASSERT(buf == content.substr(size_t(r) * 100, 100));
		ASSERT_EQ(cache->cachedBlocks(), kept[size_t(r)].size());
		for (int b : kept[size_t(r)])
			ASSERT(cache->holdsBlock(b));
	}
	co_await waitUntil([&] { return readOffsets(*file).size() >= 5; });
	ASSERT(readOffsets(*file) == std::vector<int64_t>({0, 100, 200, 300, 400}));
	ASSERT_EQ(file->log[0].length, 100);
	co_return Void();
}

TEST_CASE("/backup/readahead/ranges") {
	const std::string content = pattern(650); // blocks 0..6, the last one short
	struct Case {
		int readAhead;
		int64_t offset;
		int length;
		int expected;
		std::vector<int64_t> wrappedReads;
	};
	const std::vector<Case> cases = {
	    {0, 650, 10, 0, {}},                 // at the end
	    {0, 700, 10, 0, {}},                 // past the end
	    {0, 10, 0, 0, {}},                   // nothing asked
	    {0, 640, 100, 10, {600}},            // crosses the end
	    {0, 150, 200, 200, {100, 200, 300}}, // tail, whole block, head
	    {2, 520, 10, 10, {500, 600}},        // read-ahead stops at the last block
	    {2, 0, 1, 1, {0, 100, 200}},
	};
	for (const Case& k : cases) {
		auto file = makeReference<ScriptedFile>("f", content);
		// Nothing dropped: a read-ahead block dropped before it gets its slot is never read.
		auto cache = makeReference<AsyncFileReadAheadCache>(file, 100, k.readAhead, 3, 10);
		std::string buf(size_t(k.length), '\0');
		const int n = co_await cache->read(buf.data(), k.length, k.offset);
		ASSERT_EQ(n, k.expected);
		ASSERT(buf.substr(0, size_t(n)) == content.substr(std::min(size_t(k.offset), content.size()), size_t(n)));
		co_await waitUntil([&] { return readOffsets(*file).size() >= k.wrappedReads.size(); });
		ASSERT(readOffsets(*file) == k.wrappedReads);
	}
	co_return Void();
}

TEST_CASE("/backup/readahead/sharedAndBounded") {
	const std::string content = pattern(1000);
	auto file = makeReference<ScriptedFile>("f", content);
	file->holdReads = true;
	auto cache = makeReference<AsyncFileReadAheadCache>(file, 100, 2, 1, 3);
	std::string a(50, '\0'), b(50, '\0');
	Future<int> first = cache->read(a.data(), 50, 0);
	Future<int> second = cache->read(b.data(), 50, 30);
	// One block read at a time; the block both need is read once.
	for (size_t step = 1; step <= 3; ++step) {
		co_await waitUntil([&] { return readOffsets(*file).size() >= step; });
		co_await delay(0.02);
		ASSERT_EQ(readOffsets(*file).size(), step);
		file->releaseReads();
	}
	ASSERT_EQ(co_await first, 50);
	ASSERT_EQ(co_await second, 50);
	ASSERT(a == content.substr(0, 50) && b == content.substr(30, 50));
	ASSERT(readOffsets(*file) == std::vector<int64_t>({0, 100, 200}));

	// A failed block fails its reader and is read again by the next.
	file->holdReads = false;
	file->failReads = 1;
	std::string c(10, '\0');
	Future<int> failed = cache->read(c.data(), 10, 900);
	co_await ready(failed);
	ASSERT(failed.isError() && failed.getError().code() == error_code_io_error);
	const int again = co_await cache->read(c.data(), 10, 900);
	ASSERT_EQ(again, 10);
	ASSERT(c == content.substr(900, 10));

	int code = 0;
	try {
		cache->write(c.data(), 1, 0);
	} catch (...) {
		Error e = currentError();
		code = e.code();
	}
	ASSERT_EQ(code, int(error_code_file_not_writable));
	ASSERT(cache->getFilename() == "f");
	ASSERT_EQ(co_await cache->size(), int64_t(1000));
	co_return Void();
}
