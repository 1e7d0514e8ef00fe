// The write map's segments after sets, clears, conflict ranges and versionstamped writes, by
// example: each case is a script of writes and the segments a walk from "" then shows.
#include "qvnclient/ryw/WriteMap.h"

#include <functional>
#include <string>
#include <vector>

#include "flow/actor/DeterministicRandom.h"
#include "flow/actor/ErrorCodeOf.h"
#include "flow/actor/UnitTest.h"
#include "flow/trace/TraceEventCapture.h"
#include "qvnclient/keys/SystemKeys.h"

namespace {

using M = MutationRef;

// One line per segment: "begin end kind", kind U unmodified, C cleared, I independent op, D
// dependent op, then 'c' for a conflict and 'u' for unreadable.
std::vector<std::string> segments(WriteMap::iterator it) {
	std::vector<std::string> out;
	it.seek(allKeys.begin);
	while (it.beginKey() < PaddedKeyRef(allKeys.end)) {
		std::string kind = std::string(1, "UCID"[it.type()]) + (it.is_conflict_range() ? "c" : "") +
		                   (it.is_unreadable() ? "u" : "");
		out.push_back(it.beginKey().printable() + " " + it.endKey().printable() + " " + kind);
		++it;
	}
	return out;
}

std::vector<std::string> segments(WriteMap& map) {
	return segments(WriteMap::iterator(&map));
}

KeyRangeRef range(const char* b, const char* e) {
	return KeyRangeRef(StringRef(std::string_view(b)), StringRef(std::string_view(e)));
}

void expectSegments(const char* name, WriteMap& map, const std::vector<std::string>& expected) {
	std::vector<std::string> got = segments(map);
	if (got != expected) {
		fprintf(stderr, "write map case failed: %s\n", name);
		for (const std::string& s : got) fprintf(stderr, "  got %s\n", s.c_str());
		ASSERT(false);
	}
}

} // namespace

TEST_CASE("/qvnclient/WriteMap/segments") {
	Arena arena;
	const StringRef stampValue = "XXXXXXXX\x00\x00\x00\x00\x00\x00"_sr;
	struct Case {
		const char* name;
		std::function<void(WriteMap&)> script;
		std::vector<std::string> expected;
	};
	const std::vector<Case> cases = {
		{ "new map", [](WriteMap&) {}, { " \\xff\\xff U" } },
		{ "one set with conflict",
		  [](WriteMap& m) { m.recordWrite("k"_sr, M::SetValue, "v"_sr, true); },
		  { " k U", "k k\\x00 Ic", "k\\x00 \\xff\\xff U" } },
		{ "set then add folds into one op",
		  [](WriteMap& m) {
		      m.recordWrite("k"_sr, M::SetValue, "17"_sr, true);
		      m.recordWrite("k"_sr, M::AddValue, "1"_sr, true);
		  },
		  { " k U", "k k\\x00 Ic", "k\\x00 \\xff\\xff U" } },
		{ "set then clear around it",
		  [](WriteMap& m) {
		      m.recordWrite("c"_sr, M::SetValue, "v"_sr, true);
		      m.clear(range("a", "j"), true);
		  },
		  { " a U", "a j Cc", "j \\xff\\xff U" } },
		{ "versionstamped value and an add",
		  [&](WriteMap& m) {
		      m.recordWrite("stamp"_sr, M::SetVersionstampedValue, stampValue, true);
		      m.recordWrite("stamp123"_sr, M::AddValue, "1"_sr, true);
		  },
		  { " stamp U", "stamp stamp\\x00 Icu", "stamp\\x00 stamp123 U", "stamp123 stamp123\\x00 Dc",
		    "stamp123\\x00 \\xff\\xff U" } },
		{ "versionstamped key is an unreadable independent op",
		  [](WriteMap& m) {
		      m.recordWrite("s"_sr, M::SetVersionstampedKey, "1"_sr, true);
		      m.recordWrite("t"_sr, M::AddValue, "1"_sr, true);
		  },
		  { " s U", "s s\\x00 Icu", "s\\x00 t U", "t t\\x00 Dc", "t\\x00 \\xff\\xff U" } },
		{ "add in a cleared range stays cleared after it",
		  [](WriteMap& m) {
		      m.clear(range("a", "z"), true);
		      m.recordWrite("k"_sr, M::AddValue, "\x01"_sr, false);
		  },
		  { " a U", "a k Cc", "k k\\x00 Ic", "k\\x00 z Cc", "z \\xff\\xff U" } },
		{ "add in an unmodified range is dependent",
		  [](WriteMap& m) { m.recordWrite("k"_sr, M::AddValue, "\x01"_sr, false); },
		  { " k U", "k k\\x00 D", "k\\x00 \\xff\\xff U" } },
		{ "clear without conflict inside a conflict range",
		  [](WriteMap& m) {
		      m.addConflictRange(range("a", "z"));
		      m.clearNoConflict(KeyRangeRef("k"_sr, "k\x00"_sr));
		  },
		  { " a U", "a k Uc", "k k\\x00 Cc", "k\\x00 z Uc", "z \\xff\\xff U" } },
		{ "adjacent operations",
		  [](WriteMap& m) {
		      m.recordWrite("k"_sr, M::SetValue, "1"_sr, false);
		      m.recordWrite(StringRef("k\x00"_sr), M::SetValue, "2"_sr, false);
		  },
		  { " k U", "k k\\x00 I", "k\\x00 k\\x00\\x00 I", "k\\x00\\x00 \\xff\\xff U" } },
		{ "overlapping clears join",
		  [](WriteMap& m) {
		      m.clear(range("a", "c"), true);
		      m.clear(range("b", "d"), true);
		  },
		  { " a U", "a d Cc", "d \\xff\\xff U" } },
		{ "clear without conflict over a conflict and a plain part",
		  [](WriteMap& m) {
		      m.addConflictRange(range("a", "c"));
		      m.clearNoConflict(range("b", "e"));
		  },
		  { " a U", "a b Uc", "b c Cc", "c e C", "e \\xff\\xff U" } },
		{ "unreadable range over an op and a cleared conflict part",
		  [](WriteMap& m) {
		      m.recordWrite("b"_sr, M::SetValue, "1"_sr, true);
		      m.clear(range("c", "e"), true);
		      m.addUnmodifiedAndUnreadableRange(range("a", "d"));
		  },
		  { " a U", "a d Uu", "d e Cc", "e \\xff\\xff U" } },
		{ "conflict range over an op keeps it",
		  [](WriteMap& m) {
		      m.recordWrite("b"_sr, M::AddValue, "1"_sr, false);
		      m.addConflictRange(range("a", "c"));
		  },
		  { " a U", "a b Uc", "b b\\x00 Dc", "b\\x00 c Uc", "c \\xff\\xff U" } },
		{ "single-key conflict range on an op leaves the keys after it",
		  [](WriteMap& m) {
		      m.recordWrite("b"_sr, M::SetValue, "1"_sr, false);
		      m.addConflictRange(KeyRangeRef("b"_sr, "b\x00"_sr));
		  },
		  { " b U", "b b\\x00 Ic", "b\\x00 \\xff\\xff U" } },
		{ "set then versionstamped value then set stacks",
		  [&](WriteMap& m) {
		      m.recordWrite("k"_sr, M::SetValue, "1"_sr, false);
		      m.recordWrite("k"_sr, M::SetVersionstampedValue, stampValue, false);
		      m.recordWrite("k"_sr, M::SetValue, "2"_sr, false);
		  },
		  { " k U", "k k\\x00 Iu", "k\\x00 \\xff\\xff U" } },
	};
	for (const Case& c : cases) {
		WriteMap map(&arena);
		c.script(map);
		expectSegments(c.name, map, c.expected);
	}
	co_return Void();
}

TEST_CASE("/qvnclient/WriteMap/stacks") {
	Arena arena;
	const StringRef stampValue = "XXXXXXXX\x00\x00\x00\x00\x00\x00"_sr;
	auto stackAt = [](WriteMap& map, StringRef key) {
		WriteMap::iterator it(&map);
		it.seek(key);
		ASSERT(it.is_operation());
		return it.op();
	};
	// On an unreadable key every write stacks unmerged, a set included.
	WriteMap map(&arena);
	map.recordWrite("k"_sr, M::SetValue, "1"_sr, false);
	map.recordWrite("k"_sr, M::SetVersionstampedValue, stampValue, false);
	map.recordWrite("k"_sr, M::SetValue, "2"_sr, false);
	map.recordWrite("k"_sr, M::AddValue, "\x01"_sr, false);
	OpStack expected(BufferedOp(stampValue, M::SetVersionstampedValue));
	expected.push(BufferedOp("2"_sr, M::SetValue));
	expected.push(BufferedOp("\x01"_sr, M::AddValue));
	ASSERT(stackAt(map, "k"_sr) == expected);

	// An add into a cleared range folds over the cleared value.
	map.clear(range("a", "j"), true);
	map.recordWrite("b"_sr, M::AddValue, "\x05"_sr, false);
	ASSERT(stackAt(map, "b"_sr) == OpStack(BufferedOp("\x05"_sr, M::SetValue)));

	// A refused merge leaves the map as it was, the written key included.
	map.recordWrite("m"_sr, M::SetValue, "\x01"_sr, false);
	const std::vector<std::string> before = segments(map);
	ASSERT_EQ(errorCodeOf([&] { map.recordWrite("m"_sr, M::DebugKey, "\x01"_sr, true); }),
	          error_code_operation_failed);
	ASSERT(segments(map) == before);
	ASSERT(stackAt(map, "m"_sr) == OpStack(BufferedOp("\x01"_sr, M::SetValue)));
	co_return Void();
}

TEST_CASE("/qvnclient/WriteMap/iteratorsKeepTheirView") {
	Arena arena;
	WriteMap map(&arena);
	ASSERT(map.empty());
	map.recordWrite("b"_sr, M::SetValue, "1"_sr, true);
	ASSERT(!map.empty());
	WriteMap::iterator early(&map);
	const std::vector<std::string> seen = segments(early);
	map.clear(range("a", "c"), true);
	map.recordWrite("d"_sr, M::AddValue, "1"_sr, false);
	map.addUnmodifiedAndUnreadableRange(range("e", "f"));
	ASSERT(segments(early) == seen);
	ASSERT(segments(map) != seen);

	// Stepping across adjacent operations and back.
	WriteMap adjacent(&arena);
	adjacent.recordWrite("k"_sr, M::SetValue, "1"_sr, false);
	adjacent.recordWrite("k\x00"_sr, M::SetValue, "2"_sr, false);
	WriteMap::iterator it(&adjacent);
	it.seek("k"_sr);
	++it;
	ASSERT(it.is_operation() && it.beginKey() == PaddedKeyRef("k"_sr, 1));
	--it;
	ASSERT(it.is_operation() && it.beginKey() == PaddedKeyRef("k"_sr));
	// Moving the map moves its tree.
	WriteMap moved(&arena);
	moved = std::move(adjacent);
	ASSERT(!moved.empty());
	ASSERT_EQ(segments(moved).size(), 4u);
	co_return Void();
}

TEST_CASE("/qvnclient/WriteMap/traceContents") {
	Arena arena;
	WriteMap map(&arena);
	map.recordWrite("k"_sr, M::AddValue, "1"_sr, true);
	map.clear(range("m", "n"), false);
	TraceEventCapture capture;
	map.traceContents();
	const std::vector<TraceFieldList> events = capture.eventsOfType("WriteMapDump");
	ASSERT_EQ(events.size(), 5u);
	const TraceFieldList& op = events[1];
	ASSERT_EQ(TraceEventCapture::field(op, "Begin"), "k");
	ASSERT_EQ(TraceEventCapture::field(op, "End"), "k\\x00");
	ASSERT_EQ(TraceEventCapture::field(op, "Operation"), "1");
	ASSERT_EQ(TraceEventCapture::field(op, "Conflicted"), "1");
	ASSERT_EQ(TraceEventCapture::field(op, "Independent"), "0");
	ASSERT_EQ(TraceEventCapture::field(op, "StackSize"), "1");
	ASSERT_EQ(TraceEventCapture::field(events[3], "Cleared"), "1");
	ASSERT_EQ(TraceEventCapture::field(events[3], "StackSize"), "0");
	co_return Void();
}

// A node of a new key takes one raw draw; a change at a key already in the tree draws nothing, so
// building a map takes three (its fixed items) and rewriting a key none.
TEST_CASE("/qvnclient/WriteMap/randomDraws") {
	seedDeterministicRandom(11);
	Reference<IRandom> mirror = makeReference<DeterministicRandom>(uint32_t(11));
	auto drawn = [&](int n) {
		for (int i = 0; i < n; ++i) mirror->rawUInt32();
		return deterministicRandom()->peekNext() == mirror->peekNext();
	};
	Arena arena;
	WriteMap map(&arena);
	ASSERT(drawn(3));
	map.recordWrite("k"_sr, M::SetValue, "1"_sr, false);
	ASSERT(drawn(1));
	map.recordWrite("k"_sr, M::AddValue, "1"_sr, true);
	map.recordWrite("k"_sr, M::SetValue, "2"_sr, false);
	WriteMap::iterator reader(&map); // later changes copy nodes, keeping their priorities
	map.recordWrite("k"_sr, M::SetValue, "3"_sr, true);
	ASSERT(drawn(0));
	co_return Void();
}
