// The in-memory key-range map: inserts cut and replace ranges, walks see the right ranges, and
// coalescing merges equal neighbours; plus the ranges the future map lists as affected.
#include "qvnclient/types/KeyRangeMap.h"

#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "flow/actor/UnitTest.h"
#include "qvnclient/types/KeyRangeFutureMap.h"

namespace {
using Row = std::tuple<std::string, std::string, int>;

template <class Ranges>
std::vector<Row> rows(const Ranges& ranges) {
	std::vector<Row> out;
	for (auto& r : ranges)
		out.emplace_back(r.begin().toString(), r.end().toString(), r.cvalue());
	return out;
}

KeyRangeRef range(const char* begin, const char* end) {
	return KeyRangeRef(StringRef(std::string_view(begin)), StringRef(std::string_view(end)));
}

const std::string mapEnd = "\xff\xff";
} // namespace

TEST_CASE("/qvnclient/KeyRangeMap/insertAndWalk") {
	KeyRangeMap<int> map(0);
	ASSERT(rows(map.ranges()) == (std::vector<Row>{{"", mapEnd, 0}}));

	map.insert(range("b", "d"), 1);
	map.insert(range("c", "e"), 2);
	map.insert(range("x", "x"), 9); // empty: nothing changes
	ASSERT(rows(map.ranges()) == (std::vector<Row>{{"", "b", 0}, {"b", "c", 1}, {"c", "e", 2}, {"e", mapEnd, 0}}));
	ASSERT(map.size() == 5);

	ASSERT(map.rangeContaining("cc"_sr).begin() == "c"_sr);
	ASSERT(map["a"_sr] == 0 && map["c"_sr] == 2 && map["e"_sr] == 0);
	ASSERT(map.rangeContainingKeyBefore("c"_sr).begin() == "b"_sr);
	ASSERT(map.rangeContainingKeyBefore(""_sr).begin() == ""_sr);

	ASSERT(rows(map.intersectingRanges(range("bb", "ca"))) == (std::vector<Row>{{"b", "c", 1}, {"c", "e", 2}}));
	ASSERT(rows(map.intersectingRanges(range("bb", "c"))) == (std::vector<Row>{{"b", "c", 1}}));
	ASSERT(rows(map.containedRanges(range("a", "e"))) == (std::vector<Row>{{"b", "c", 1}, {"c", "e", 2}}));
	ASSERT(rows(map.containedRanges(range("bb", "cc"))).empty());

	// Inserting over the map's whole end keeps the end boundary.
	map.insert(range("d", mapEnd.c_str()), 3);
	ASSERT(rows(map.ranges()) == (std::vector<Row>{{"", "b", 0}, {"b", "c", 1}, {"c", "d", 2}, {"d", mapEnd, 3}}));

	// A range and value taken from the map itself stay valid while the insert erases boundaries.
	auto middle = map.rangeContaining("c"_sr);
	map.insert(KeyRangeRef(map.rangeContaining("b"_sr).begin(), middle.end()), middle.value());
	ASSERT(rows(map.ranges()) == (std::vector<Row>{{"", "b", 0}, {"b", "d", 2}, {"d", mapEnd, 3}}));

	map.insertBoundary("a"_sr, 7);
	ASSERT(map["a"_sr] == 7 && map["b"_sr] == 2 && map[""_sr] == 0);
	co_return Void();
}

TEST_CASE("/qvnclient/KeyRangeMap/isolateAndCoalesce") {
	KeyRangeMap<int> map(0);
	map.insert(range("c", "e"), 2);
	ASSERT(rows(map.isolate(range("cc", "f"))) == (std::vector<Row>{{"cc", "e", 2}, {"e", "f", 0}}));
	ASSERT(rows(map.ranges()) ==
	       (std::vector<Row>{{"", "c", 0}, {"c", "cc", 2}, {"cc", "e", 2}, {"e", "f", 0}, {"f", mapEnd, 0}}));

	// Coalescing a range merges inside it and with equal neighbours at its edges.
	map.coalesce(range("cc", "e"));
	ASSERT(rows(map.ranges()) == (std::vector<Row>{{"", "c", 0}, {"c", "e", 2}, {"e", "f", 0}, {"f", mapEnd, 0}}));
	map.coalesce("ea"_sr);
	ASSERT(rows(map.ranges()) == (std::vector<Row>{{"", "c", 0}, {"c", "e", 2}, {"e", mapEnd, 0}}));

	// Normalizing a list of ranges: overlapping, touching and repeated ranges merge.
	KeyRangeMap<int> normal(0);
	for (KeyRangeRef r : {range("a", "c"), range("b", "d"), range("d", "e"), range("g", "h"), range("a", "c")})
		normal.insert(r, 1);
	normal.coalesce(range("", mapEnd.c_str()));
	ASSERT(rows(normal.ranges()) ==
	       (std::vector<Row>{{"", "a", 0}, {"a", "e", 1}, {"e", "g", 0}, {"g", "h", 1}, {"h", mapEnd, 0}}));
	co_return Void();
}

TEST_CASE("/qvnclient/KeyRangeMap/pickRandomRange") {
	KeyRangeMap<int> map(0);
	map.insert(range("b", "c"), 1);
	map.insert(range("d", "e"), 1);
	std::set<std::string> seen;
	for (int i = 0; i < 200; ++i) {
		auto r = map.pickRandomRange();
		ASSERT(r.begin() < r.end());
		seen.insert(r.begin().toString());
	}
	ASSERT(seen == (std::set<std::string>{"", "b", "c", "d", "e"}));
	co_return Void();
}

TEST_CASE("/qvnclient/KeyRangeFutureMap/listAffectedRanges") {
	Promise<Void> running, done;
	done.send(Void());
	const auto list = [](const KeyRangeFutureMap& map, KeyRangeRef keys) {
		std::vector<KeyRange> affected;
		map.listAffectedRanges(keys, affected);
		std::vector<std::pair<std::string, std::string>> out;
		for (const KeyRange& r : affected)
			out.emplace_back(r.begin.toString(), r.end.toString());
		return out;
	};
	using Pairs = std::vector<std::pair<std::string, std::string>>;

	KeyRangeFutureMap map;
	map.insert(range("", "m"), running.getFuture());
	map.insert(range("m", mapEnd.c_str()), done.getFuture());
	ASSERT(list(map, range("c", "p")) == (Pairs{{"", "c"}, {"c", "p"}}));
	// Keys starting at a boundary, or over ready or absent work, list no pieces around them.
	ASSERT(list(map, range("", "c")) == (Pairs{{"", "c"}, {"c", "m"}}));
	ASSERT(list(map, range("n", "p")) == (Pairs{{"n", "p"}}));
	map.insert(range("", "m"), Future<Void>());
	ASSERT(list(map, range("c", "d")) == (Pairs{{"c", "d"}}));
	co_return Void();
}
