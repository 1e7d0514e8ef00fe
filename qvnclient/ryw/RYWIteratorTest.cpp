// The merged walk of snapshot cache and write map, by example, and the write map's registered
// self-checks.
#include "qvnclient/ryw/RYWIterator.h"

#include <functional>
#include <string>
#include <vector>

#include "flow/actor/ErrorCodeOf.h"
#include "flow/actor/UnitTest.h"
#include "qvnclient/keys/SystemKeys.h"

namespace {

using M = MutationRef;

int getWriteMapCount(WriteMap* map) {
	WriteMap::iterator it(map);
	it.seek(allKeys.begin);
	int count = 0;
	while (it.beginKey() < PaddedKeyRef(allKeys.end)) {
		++count;
		++it;
	}
	return count;
}

KeyRangeRef range(const char* b, const char* e) {
	return KeyRangeRef(StringRef(std::string_view(b)), StringRef(std::string_view(e)));
}

// One line per merged segment from the one holding "a" until one ends at or past "z": "begin end kind[=value]",
// kind u unknown, e empty, v key-value ("v=" then the value, "v!" when no value is left).
std::vector<std::string> merged(SnapshotCache& cache, WriteMap& map) {
	Arena arena;
	RYWIterator it(&cache, &map);
	std::vector<std::string> out;
	it.seek("a"_sr);
	for (;;) {
		std::string line = it.beginKey().printable() + " " + it.endKey().printable() + " " + "uev"[it.type()];
		if (it.is_kv()) {
			const KeyValueRef* kv = it.kv(arena);
			line += kv ? "=" + kv->value.printable() : "!";
		}
		out.push_back(line);
		if (it.endKey() >= PaddedKeyRef("z"_sr)) break;
		++it;
	}
	// The walk back passes the same segments.
	std::vector<std::string> back;
	for (size_t i = out.size(); i-- > 1;) {
		--it;
		back.push_back(it.beginKey().printable() + " " + it.endKey().printable());
	}
	for (size_t i = 0; i < back.size(); ++i) ASSERT(out[out.size() - 2 - i].rfind(back[i], 0) == 0);
	return out;
}

} // namespace

TEST_CASE("/qvnclient/WriteMap/emptiness") {
	Arena arena;
	WriteMap map(&arena);
	ASSERT(map.empty());
	map.recordWrite("apple"_sr, M::SetValue, "red"_sr, true);
	ASSERT(!map.empty());
	co_return Void();
}

TEST_CASE("/qvnclient/WriteMap/VersionstampedvalueAfterSet") {
	Arena arena;
	SnapshotCache cache(&arena);
	WriteMap map(&arena);
	const StringRef key = "apple"_sr;
	map.recordWrite(key, M::SetValue, "red"_sr, true);
	map.recordWrite(key, M::SetVersionstampedValue, metadataVersionRequiredValue, true);

	RYWIterator it(&cache, &map);
	it.allowUnreadable();
	it.seek(key);
	ASSERT(it.is_unreadable() && it.is_kv());
	const KeyValueRef* kv = it.kv(arena);
	ASSERT(kv && kv->key == key && kv->value == metadataVersionRequiredValue);

	RYWIterator guarded(&cache, &map);
	guarded.seek(key);
	ASSERT(guarded.is_unreadable());
	ASSERT_EQ(errorCodeOf([&] { guarded.is_kv(); }), error_code_accessed_unreadable);
	ASSERT_EQ(errorCodeOf([&] { guarded.kv(arena); }), error_code_accessed_unreadable);
	co_return Void();
}

TEST_CASE("/qvnclient/WriteMap/clear") {
	Arena arena;
	WriteMap map(&arena);
	ASSERT_EQ(getWriteMapCount(&map), 1);
	map.recordWrite("c"_sr, M::SetValue, "v"_sr, true);
	ASSERT_EQ(getWriteMapCount(&map), 3);
	map.clear(range("a", "j"), true);
	ASSERT_EQ(getWriteMapCount(&map), 3);
	co_return Void();
}

namespace {

struct SegmentFacts {
	PaddedKeyRef begin, end;
	bool unmodified, cleared, conflict, operation, unreadable, dependent;
};

void expectWalk(WriteMap& map, const std::vector<SegmentFacts>& facts) {
	WriteMap::iterator it(&map);
	it.seek(allKeys.begin);
	for (const SegmentFacts& f : facts) {
		ASSERT(it.beginKey() == f.begin && it.endKey() == f.end);
		ASSERT_EQ(it.is_unmodified_range(), f.unmodified);
		ASSERT_EQ(it.is_cleared_range(), f.cleared);
		ASSERT_EQ(it.is_conflict_range(), f.conflict);
		ASSERT_EQ(it.is_operation(), f.operation);
		ASSERT_EQ(it.is_unreadable(), f.unreadable);
		ASSERT_EQ(it.type() == DependentOp, f.dependent);
		++it;
	}
	ASSERT(it.beginKey() >= PaddedKeyRef(allKeys.end));
}

} // namespace

TEST_CASE("/qvnclient/WriteMap/setVersionstampedKey") {
	Arena arena;
	WriteMap map(&arena);
	const StringRef stamped = "stamp:XXXXXXXX\x06\x00\x00\x00"_sr, added = "stamp:ZZZZZZZZZZ"_sr;
	map.recordWrite(stamped, M::SetVersionstampedKey, "1"_sr, true);
	ASSERT_EQ(getWriteMapCount(&map), 3);
	map.recordWrite(added, M::AddValue, "2"_sr, true);
	ASSERT_EQ(getWriteMapCount(&map), 5);
	expectWalk(map,
	           { { allKeys.begin, stamped, true, false, false, false, false, false },
	             { stamped, { stamped, 1 }, false, false, true, true, true, false },
	             { { stamped, 1 }, added, true, false, false, false, false, false },
	             { added, { added, 1 }, false, false, true, true, false, true },
	             { { added, 1 }, allKeys.end, true, false, false, false, false, false } });
	co_return Void();
}

TEST_CASE("/qvnclient/WriteMap/setVersionstampedValue") {
	Arena arena;
	WriteMap map(&arena);
	const StringRef stamped = "stamp"_sr, added = "stamp123"_sr;
	map.recordWrite(stamped, M::SetVersionstampedValue, "XXXXXXXX\x00\x00\x00\x00\x00\x00"_sr, true);
	ASSERT_EQ(getWriteMapCount(&map), 3);
	map.recordWrite(added, M::AddValue, "1"_sr, true);
	ASSERT_EQ(getWriteMapCount(&map), 5);
	expectWalk(map,
	           { { allKeys.begin, stamped, true, false, false, false, false, false },
	             { stamped, { stamped, 1 }, false, false, true, true, true, false },
	             { { stamped, 1 }, added, true, false, false, false, false, false },
	             { added, { added, 1 }, false, false, true, true, false, true },
	             { { added, 1 }, allKeys.end, true, false, false, false, false, false } });
	co_return Void();
}

TEST_CASE("/qvnclient/RYWIterator/mergedSegments") {
	// The cache knows [b, m) with pairs c=1, e=2, g=3, and that "x" is absent.
	Arena arena;
	const KeyValueRef rows[] = { { "c"_sr, "\x01"_sr }, { "e"_sr, "\x02"_sr }, { "g"_sr, "\x03"_sr } };
	struct Case {
		const char* name;
		std::function<void(WriteMap&)> script;
		std::vector<std::string> expected;
	};
	const std::vector<Case> cases = {
		{ "cache alone",
		  [](WriteMap&) {},
		  { " b u", "b c e", "c c\\x00 v=\\x01", "c\\x00 e e", "e e\\x00 v=\\x02", "e\\x00 g e", "g g\\x00 v=\\x03",
		    "g\\x00 m e", "m x u", "x x\\x00 e", "x\\x00 \\xff\\xff u" } },
		{ "a cleared range is empty over every cache segment",
		  [](WriteMap& m) { m.clear(range("d", "f"), true); },
		  { " b u", "b c e", "c c\\x00 v=\\x01", "c\\x00 d e", "d e e", "e e\\x00 e", "e\\x00 f e", "f g e",
		    "g g\\x00 v=\\x03", "g\\x00 m e", "m x u", "x x\\x00 e", "x\\x00 \\xff\\xff u" } },
		{ "adds over unknown, absent and cached values; a set; a matching compare-and-clear",
		  [](WriteMap& m) {
		      m.recordWrite("a"_sr, M::AddValue, "\x05"_sr, false);
		      m.recordWrite("d"_sr, M::AddValue, "\x05"_sr, false);
		      m.recordWrite("e"_sr, M::AddValue, "\x05"_sr, false);
		      m.recordWrite("g"_sr, M::CompareAndClear, "\x03"_sr, false);
		      m.recordWrite("y"_sr, M::SetValue, "s"_sr, false);
		  },
		  { "a a\\x00 u", "a\\x00 b u", "b c e", "c c\\x00 v=\\x01", "c\\x00 d e", "d d\\x00 v=\\x05", "d\\x00 e e",
		    "e e\\x00 v=\\x07", "e\\x00 g e", "g g\\x00 v!", "g\\x00 m e", "m x u", "x x\\x00 e", "x\\x00 y u",
		    "y y\\x00 v=s", "y\\x00 \\xff\\xff u" } },
	};
	for (const Case& c : cases) {
		SnapshotCache cache(&arena);
		ASSERT(cache.empty());
		ASSERT(cache.insert(range("b", "m"), VectorRef<KeyValueRef>(const_cast<KeyValueRef*>(rows), 3)));
		ASSERT(cache.insert("x"_sr, Optional<StringRef>()));
		ASSERT(!cache.empty());
		WriteMap map(&arena);
		c.script(map);
		std::vector<std::string> got = merged(cache, map);
		if (got != c.expected) {
			fprintf(stderr, "merged case failed: %s\n", c.name);
			for (const std::string& s : got) fprintf(stderr, "  got %s\n", s.c_str());
			ASSERT(false);
		}
	}
	co_return Void();
}

TEST_CASE("/qvnclient/RYWIterator/boundsAndEquality") {
	Arena arena;
	SnapshotCache cache(&arena);
	WriteMap map(&arena);
	RYWIterator it(&cache, &map);
	it.seek(allKeys.begin);
	ASSERT(it.is_unknown_range() && it.beginKey() == PaddedKeyRef(allKeys.begin) &&
	       it.endKey() == PaddedKeyRef(allKeys.end));
	++it;
	ASSERT(it.is_empty_range() && it.beginKey() == PaddedKeyRef(allKeys.end) &&
	       it.endKey() == PaddedKeyRef(allKeys.end, 1));
	RYWIterator atEnd(&cache, &map);
	atEnd.seek(allKeys.end);
	ASSERT(atEnd == it);
	RYWIterator other(&cache, &map);
	other.allowUnreadable();
	other.seek(allKeys.begin);
	++other;
	ASSERT(other == it);
	--other;
	ASSERT(other != it);
	co_return Void();
}

TEST_CASE("/qvnclient/RYWIterator/cachedRuns") {
	// One cache entry [a, z) with pairs k1 < k2 < k3; k2 is above k1 followed by a zero byte.
	Arena arena;
	const KeyValueRef rows[] = { { "k1"_sr, "1"_sr }, { "k2"_sr, "2"_sr }, { "k3"_sr, "3"_sr } };
	auto keyAt = [&](RYWIterator& it) { return it.beginKey().toKeyRef().toString(); };
	SnapshotCache cache(&arena);
	cache.insert(range("a", "z"), VectorRef<KeyValueRef>(const_cast<KeyValueRef*>(rows), 3));

	// The unmodified write range ends at k3 (an operation there): the forward run stops at k2.
	WriteMap endsAtK3(&arena);
	endsAtK3.recordWrite("k3"_sr, M::SetValue, "w"_sr, false);
	RYWIterator forward(&cache, &endsAtK3);
	forward.seek("k1"_sr);
	forward.skipCachedRun("y"_sr);
	ASSERT(forward.is_kv() && keyAt(forward) == "k2");
	++forward;
	++forward;
	ASSERT(keyAt(forward) == "k3" && forward.kv(arena)->value == "w"_sr);
	// On an operation the skip changes nothing.
	RYWIterator onOp = forward;
	forward.skipCachedRun("y"_sr);
	ASSERT(forward == onOp);

	// The unmodified write range begins exactly at k1: the run back stops at k2, not k1, and the
	// walk back reaches k1 after the empty range between them.
	WriteMap beginsAtK1(&arena);
	beginsAtK1.addConflictRange(range("k1", "zz"));
	RYWIterator back(&cache, &beginsAtK1);
	back.seek("k3"_sr);
	back.skipCachedRunBack("b"_sr);
	ASSERT(back.is_kv() && keyAt(back) == "k2");
	--back;
	ASSERT(back.is_empty_range());
	--back;
	ASSERT(keyAt(back) == "k1");

	// Inside a cleared range, and on a segment that is not a pair, the skips change nothing.
	WriteMap cleared(&arena);
	cleared.clear(range("k1", "k4"), true);
	RYWIterator still(&cache, &cleared);
	still.seek("k1"_sr);
	RYWIterator before = still;
	still.skipCachedRun("y"_sr);
	still.skipCachedRunBack("a"_sr);
	ASSERT(still == before);
	RYWIterator gap(&cache, &endsAtK3);
	gap.seek("b"_sr);
	before = gap;
	gap.skipCachedRun("y"_sr);
	ASSERT(gap == before);
	co_return Void();
}
