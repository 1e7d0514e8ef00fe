// Conflict ranges and byte counts of finished range reads by example.
#include "qvnclient/transaction/RangeReadAccounting.h"

#include <string>
#include <vector>

#include "flow/actor/UnitTest.h"
#include "qvnclient/transaction/ReadVersionRules.h"

namespace {

RangeResultRef rowsOf(Arena& arena, const std::vector<const char*>& keys, bool more) {
	RangeResultRef r;
	for (const char* k : keys)
		r.push_back(arena, KeyValueRef(StringRef(arena, StringRef(std::string_view(k))), "v"_sr));
	r.more = more;
	return r;
}

KeySelectorRef sel(const char* key, bool orEqual, int offset) {
	return KeySelectorRef(StringRef(std::string_view(key)), orEqual, offset);
}

} // namespace

TEST_CASE("/qvnclient/RangeReadAccounting/conflictRange") {
	const KeySelectorRef a = sel("a", false, 1), z = sel("z", false, 1);
	struct Row {
		const char* name;
		KeySelectorRef begin, end;
		bool reverse;
		std::vector<const char*> rows;
		bool more;
		bool beginReached, endReached;
		std::string expectedBegin, expectedEnd;
	};
	const std::vector<Row> rows = {
		{ "all rows", a, z, false, { "b", "k" }, false, false, false, "a", "z" },
		{ "more after k", a, z, false, { "b", "k" }, true, false, false, "a", std::string("k\x00", 2) },
		{ "reverse more at k", a, z, true, { "x", "k" }, true, false, false, "k", "z" },
		{ "keyspace begin", a, z, false, { "b" }, false, true, false, "", "z" },
		{ "keyspace end", a, z, false, { "b" }, false, false, true, "a", "\xff\xff" },
		// The last key less than z: its key bounds the range even while more rows remain.
		{ "end offset 0", a, sel("z", false, 0), false, { "b" }, true, false, false, "a", "z" },
		// Nothing at or after m: the range is empty and adds nothing at commit.
		{ "nothing after m", sel("m", false, 1), sel("m", false, 3), false, {}, false, false, false, "m", "m" },
		// A begin selector counting back from the first row: the rows decide the begin.
		{ "begin offset 0", sel("c", false, 0), z, false, { "b", "k" }, false, false, false, "b", "z" },
		// An end past its key by several rows: the last row decides the end.
		{ "end offset 3", a, sel("c", false, 3), false, { "b", "e", "f" }, false, false, false, "a",
		  std::string("f\x00", 2) },
	};
	for (const Row& row : rows) {
		Arena arena;
		RangeResultRef result = rowsOf(arena, row.rows, row.more);
		result.beginReached = row.beginReached;
		result.endReached = row.endReached;
		const auto [b, e] = rangeReadConflictRange(row.begin, row.end, Reverse(row.reverse), result);
		if (b != StringRef(row.expectedBegin) || e != StringRef(row.expectedEnd)) {
			printf("row '%s': (%s, %s)\n", row.name, b.printable().c_str(), e.printable().c_str());
			ASSERT(false);
		}
	}
	co_return Void();
}

TEST_CASE("/qvnclient/RangeReadAccounting/bytesAndCost") {
	Arena arena;
	RangeResultRef empty;
	ASSERT(rangeResultBytes(empty) == 0 && getReadOperationCost(0) == 4096);
	RangeResultRef one;
	one.push_back(arena, KeyValueRef("abc"_sr, "12345"_sr));
	ASSERT_EQ(rangeResultBytes(one), size_t(32));
	ASSERT_EQ(getReadOperationCost(32), uint64_t(4096));
	ASSERT_EQ(getReadOperationCost(4097), uint64_t(8192));
	ASSERT_EQ(getReadOperationCost(8192), uint64_t(8192));
	co_return Void();
}
