// The snapshot cache's inserts and segment walk, by example.
#include "qvnclient/ryw/SnapshotCache.h"

#include <string>
#include <vector>

#include "flow/actor/UnitTest.h"
#include "qvnclient/keys/SystemKeys.h"

namespace {

std::vector<std::string> walk(const SnapshotCache& cache) {
	Arena arena;
	std::vector<std::string> out;
	SnapshotCache::iterator it(&cache);
	it.seek(allKeys.begin);
	for (;;) {
		std::string line = it.beginKey().printable() + " " + it.endKey().printable() + " " + "uev"[it.type()];
		if (it.is_kv()) line += "=" + it.kv(arena)->value.printable();
		out.push_back(line);
		if (it.endKey() >= PaddedKeyRef(allKeys.end, 1)) break;
		++it;
	}
	return out;
}

KeyRangeRef range(const char* b, const char* e) {
	return KeyRangeRef(StringRef(std::string_view(b)), StringRef(std::string_view(e)));
}

} // namespace

TEST_CASE("/qvnclient/SnapshotCache/insertsFillOnlyGaps") {
	Arena arena;
	SnapshotCache cache(&arena);
	ASSERT(cache.empty());
	ASSERT((walk(cache) == std::vector<std::string>{ " \\xff\\xff u", "\\xff\\xff \\xff\\xff\\x00 e" }));

	KeyValueRef first[] = { { "c"_sr, "1"_sr }, { "d"_sr, "2"_sr } };
	ASSERT(cache.insert(range("b", "f"), VectorRef<KeyValueRef>(first, 2)));
	ASSERT(cache.insert("a"_sr, Optional<StringRef>()));
	ASSERT(!cache.insert("c"_sr, "other"_sr));
	ASSERT(!cache.empty());

	// Only [a\x00, b) and [f, k) are unknown: "c" of this reply is not taken, and each new entry
	// is a slice of the reply's rows, not a copy.
	KeyValueRef second[] = { { "a1"_sr, "x"_sr }, { "c"_sr, "other"_sr }, { "g"_sr, "3"_sr }, { "h"_sr, "4"_sr } };
	ASSERT(cache.insert(range("a", "k"), VectorRef<KeyValueRef>(second, 4)));
	const SnapshotCache::EntrySet& entries = cache.entrySet();
	ASSERT(entries.find("a\x00"_sr)->values.begin() == &second[0]);
	ASSERT(entries.find("f"_sr)->values.begin() == &second[2]);
	ASSERT_EQ(entries.find("f"_sr)->values.size(), 2);
	ASSERT(entries.find("b"_sr)->values.begin() == &first[0]);

	const std::vector<std::string> expected = {
		" a u",       "a a\\x00 e", "a\\x00 a1 e", "a1 a1\\x00 v=x", "a1\\x00 b e", "b c e",
		"c c\\x00 v=1", "c\\x00 d e", "d d\\x00 v=2", "d\\x00 f e",    "f g e",      "g g\\x00 v=3",
		"g\\x00 h e", "h h\\x00 v=4", "h\\x00 k e", "k \\xff\\xff u", "\\xff\\xff \\xff\\xff\\x00 e",
	};
	ASSERT(walk(cache) == expected);

	// A range already known, or one whose new rows all fall on known keys, refers to no new rows.
	KeyValueRef third[] = { { "c"_sr, "9"_sr } };
	ASSERT(!cache.insert(range("b", "f"), VectorRef<KeyValueRef>(third, 1)));
	ASSERT(!cache.insert(range("e", "e"), VectorRef<KeyValueRef>()));
	ASSERT(walk(cache) == expected);
	ASSERT(!cache.insert(range("c", "m"), VectorRef<KeyValueRef>(third, 1)));
	ASSERT_EQ(walk(cache).size(), expected.size() + 1); // [k, m) known empty now

	// From the very first key, the zero-length first entry is taken over.
	SnapshotCache fromStart(&arena);
	ASSERT(fromStart.insert(""_sr, "v"_sr));
	ASSERT((walk(fromStart) == std::vector<std::string>{ " \\x00 v=v", "\\x00 \\xff\\xff u", "\\xff\\xff \\xff\\xff\\x00 e" }));
	co_return Void();
}

TEST_CASE("/qvnclient/SnapshotCache/seekAndRuns") {
	Arena arena;
	SnapshotCache cache(&arena);
	KeyValueRef rows[] = { { "b"_sr, "1"_sr }, { "c"_sr, "2"_sr }, { "d"_sr, "3"_sr }, { "e"_sr, "4"_sr } };
	cache.insert(range("a", "f"), VectorRef<KeyValueRef>(rows, 4));
	SnapshotCache::iterator it(&cache);
	struct Case {
		StringRef key;
		int segment;
	};
	// Before the entry: the gap; inside: the pair or the empty stretch before the next pair.
	const Case cases[] = { { ""_sr, 0 }, { "a"_sr, 1 }, { "a\x01"_sr, 1 }, { "b"_sr, 2 },
		                       { "bb"_sr, 3 }, { "e"_sr, 8 }, { "e\x00"_sr, 9 }, { "f"_sr, 0 } };
	for (const Case& c : cases) {
		it.seek(c.key);
		ASSERT_EQ(it.segment(), c.segment);
	}
	it.seek("b"_sr);
	it.skipCachedRun(PaddedKeyRef("d"_sr));
	ASSERT(it.is_kv() && it.kv(arena)->key == "c"_sr);
	it.skipCachedRun(PaddedKeyRef("z"_sr));
	ASSERT(it.kv(arena)->key == "e"_sr);
	it.skipCachedRunBack(PaddedKeyRef("b"_sr, 1));
	ASSERT(it.kv(arena)->key == "c"_sr);
	it.skipCachedRunBack(PaddedKeyRef(""_sr));
	ASSERT(it.kv(arena)->key == "b"_sr);
	co_return Void();
}
