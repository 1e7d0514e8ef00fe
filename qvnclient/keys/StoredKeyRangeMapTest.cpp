// Stored key-range maps: decoding by example, and the set operations on an in-memory fake
// transaction that logs every write and conflict range in order.
#include "qvnclient/keys/StoredKeyRangeMap.h"

#include <map>
#include <string>
#include <vector>

#include "flow/util/Reference.h"
#include "flow/actor/UnitTest.h"
#include "flow/actor/ErrorCodeOf.h"

namespace {
const Key prefix("/prefix/"_sr);

// A transaction over an ordered map whose writes apply at once (as read-your-writes ones appear to).
class FakeTransaction : public ThreadUnsafeReferenceCounted<FakeTransaction> {
public:
	std::map<std::string, std::string> data;
	std::vector<std::string> log;

	Future<RangeResult> getRange(const KeySelector& begin, const KeySelector& end, GetRangeLimits limits, Snapshot,
	                             Reverse) {
		std::vector<std::string> keys;
		for (const auto& entry : data)
			keys.push_back(entry.first);
		const int from = resolve(keys, begin), to = resolve(keys, end);
		RangeResult result;
		for (int i = from; i < to; ++i) {
			if (limits.hasRowLimit() && result.size() == limits.rows) {
				result.more = true;
				break;
			}
			result.push_back(result.arena(), KeyValueRef(KeyRef(result.arena(), StringRef(keys[i])),
			                                             ValueRef(result.arena(), StringRef(data[keys[i]]))));
		}
		return result;
	}
	void set(KeyRef key, ValueRef value) {
		data[key.toString()] = value.toString();
		log.push_back("set " + text(key) + "=" + value.toString());
	}
	void clear(KeyRangeRef range) {
		data.erase(data.lower_bound(range.begin.toString()), data.lower_bound(range.end.toString()));
		log.push_back("clear " + text(range.begin) + ".." + text(range.end));
	}
	void addReadConflictRange(KeyRangeRef range) {
		log.push_back("read " + text(range.begin) + ".." + text(range.end));
	}

	// The boundaries of the map under the prefix, as "key=value" texts.
	std::vector<std::string> boundaries() const {
		std::vector<std::string> out;
		for (const auto& [k, v] : data)
			out.push_back(k.substr(prefix.size()) + "=" + v);
		return out;
	}

private:
	// Keys print relative to the prefix, which shows as "P".
	static std::string text(KeyRef key) {
		std::string s = key.startsWith(prefix) ? "P" + key.substr(prefix.size()).printable() : key.printable();
		return s;
	}
	// The index a selector points at: past the keys it counts, then its offset, clamped.
	static int resolve(const std::vector<std::string>& keys, const KeySelector& s) {
		int firstAfter = 0;
		while (firstAfter < int(keys.size()) &&
		       (s.orEqual ? StringRef(keys[firstAfter]) <= s.key : StringRef(keys[firstAfter]) < s.key))
			++firstAfter;
		return std::clamp(firstAfter + s.offset - 1, 0, int(keys.size()));
	}
};

Reference<FakeTransaction> mapWith(std::initializer_list<std::pair<const char*, const char*>> boundaries) {
	auto tr = makeReference<FakeTransaction>();
	for (auto [k, v] : boundaries)
		tr->data[prefix.toString() + k] = v;
	return tr;
}

KeyRange range(const char* begin, const char* end) {
	return KeyRange(KeyRangeRef(StringRef(std::string_view(begin)), StringRef(std::string_view(end))));
}

// Reads "/prefix/x" = "x" for each letter, with more false.
RangeResult letterPairs(const char* letters) {
	RangeResult kv;
	for (const char* l = letters; *l; ++l) {
		const std::string key = prefix.toString() + *l;
		const std::string value(1, *l);
		kv.push_back(kv.arena(),
		             KeyValueRef(KeyRef(kv.arena(), StringRef(key)), ValueRef(kv.arena(), StringRef(value))));
	}
	return kv;
}

std::vector<std::string> pairs(const RangeResult& r) {
	std::vector<std::string> out;
	for (const KeyValueRef& kv : r)
		out.push_back(kv.key.toString() + "=" + kv.value.toString());
	return out;
}

using Strings = std::vector<std::string>;
} // namespace

TEST_CASE("/keyrangemap/decoderange/aligned") {
	struct Case {
		const char* letters;
		KeyRange keys;
		Strings expected;
	};
	const Case cases[] = {
	    {"ab", range("ab", "ac"), {"ab=a", "ac=a"}},
	    {"abcd", range("ab", "cd"), {"ab=a", "b=b", "c=c", "cd=c"}},
	    {"abcd", range("", "e"), {"=", "a=a", "b=b", "c=c", "d=d", "e=d"}},
	    {"", range("b", "e"), {"b=", "e="}},
	};
	for (const Case& c : cases) {
		RangeResult decoded = krmDecodeRange(prefix, c.keys, letterPairs(c.letters), true);
		ASSERT(pairs(decoded) == c.expected);
		ASSERT(!decoded.more);
	}
	RangeResult partial = letterPairs("ab");
	partial.more = true;
	RangeResult decoded = krmDecodeRange(prefix, range("ab", "z"), partial, true);
	ASSERT(pairs(decoded) == Strings({"ab=a", "b=b"}) && decoded.more);
	RangeResult single = letterPairs("a");
	single.more = true;
	ASSERT_EQ(errorCodeOf([&] { krmDecodeRange(prefix, range("ab", "z"), single, true); }), error_code_internal_error);
	co_return Void();
}

TEST_CASE("/keyrangemap/decoderange/unaligned") {
	struct Case {
		const char* letters;
		KeyRange keys;
		Strings expected;
	};
	const Case cases[] = {
	    {"ab", range("ab", "ac"), {"a=a", "b=b"}},
	    {"abcd", range("ab", "cd"), {"a=a", "b=b", "c=c", "d=d"}},
	    {"abcd", range("", "e"), {"=", "a=a", "b=b", "c=c", "d=d", "e=d"}},
	};
	for (const Case& c : cases)
		ASSERT(pairs(krmDecodeRange(prefix, c.keys, letterPairs(c.letters), false)) == c.expected);
	co_return Void();
}

TEST_CASE("/qvnclient/StoredKeyRangeMap/getRanges") {
	auto tr = mapWith({{"a", "X"}, {"c", "Y"}, {"e", "Z"}});
	RangeResult aligned = co_await krmGetRanges(tr, prefix, range("b", "d"));
	ASSERT(pairs(aligned) == Strings({"b=X", "c=Y", "d=Y"}));
	RangeResult unaligned = co_await krmGetRangesUnaligned(tr.getPtr(), prefix, range("b", "d"));
	ASSERT(pairs(unaligned) == Strings({"a=X", "c=Y", "e=Z"}));
	co_return Void();
}

TEST_CASE("/qvnclient/StoredKeyRangeMap/setRange") {
	auto tr = mapWith({{"a", "X"}, {"e", "Z"}});
	co_await krmSetRange(tr, prefix, range("b", "d"), Value("Y"_sr));
	ASSERT(tr->log == Strings({"read Pa..Pd\\x00", "clear Pb..Pd", "set Pb=Y", "set Pd=X"}));
	ASSERT(tr->boundaries() == Strings({"a=X", "b=Y", "d=X", "e=Z"}));

	auto empty = mapWith({});
	co_await krmSetRange(empty.getPtr(), prefix, range("b", "d"), Value("Y"_sr));
	ASSERT(empty->log == Strings({"read P..Pd\\x00", "clear Pb..Pd", "set Pb=Y", "set Pd="}));

	// An end that is already a boundary keeps its own value.
	auto onBoundary = mapWith({{"a", "X"}, {"d", "W"}});
	co_await krmSetRange(onBoundary, prefix, range("b", "d"), Value("Y"_sr));
	ASSERT(onBoundary->boundaries() == Strings({"a=X", "b=Y", "d=W"}));
	co_return Void();
}

TEST_CASE("/qvnclient/StoredKeyRangeMap/setRangeCoalescing") {
	struct Case {
		std::initializer_list<std::pair<const char*, const char*>> before;
		KeyRange range;
		KeyRange maxRange;
		const char* value;
		Strings writes;
		Strings after;
	};
	const Case cases[] = {
	    // Joins the range before.
	    {{{"a", "X"}, {"c", "Y"}, {"e", "Z"}},
	     range("c", "d"),
	     range("", "z"),
	     "X",
	     {"clear Pa..Pd", "set Pa=X", "set Pd=Y"},
	     {"a=X", "d=Y", "e=Z"}},
	    // Joins the range after.
	    {{{"a", "X"}, {"c", "Y"}, {"e", "Z"}},
	     range("b", "c"),
	     range("", "z"),
	     "Y",
	     {"clear Pb..Pe", "set Pb=Y", "set Pe=Z"},
	     {"a=X", "b=Y", "e=Z"}},
	    // Already that value: rewrites the same two boundaries.
	    {{{"a", "X"}, {"e", "Z"}},
	     range("b", "d"),
	     range("", "z"),
	     "X",
	     {"clear Pa..Pe", "set Pa=X", "set Pe=Z"},
	     {"a=X", "e=Z"}},
	    // Merging stops at the ends of maxRange.
	    {{{"a", "X"}},
	     range("c", "d"),
	     range("b", "z"),
	     "X",
	     {"clear Pb..Pz", "set Pb=X", "set Pz=X"},
	     {"a=X", "b=X", "z=X"}},
	    {{}, range("c", "d"), range("b", "z"), "", {"clear Pb..Pz", "set Pb=", "set Pz="}, {"b=", "z="}},
	};
	for (const Case& c : cases) {
		auto tr = mapWith(c.before);
		co_await krmSetRangeCoalescing_(tr, prefix, c.range, c.maxRange, Value(StringRef(std::string_view(c.value))));
		Strings writes;
		for (const std::string& entry : tr->log)
			if (!entry.starts_with("read ")) writes.push_back(entry);
		ASSERT(writes == c.writes);
		ASSERT(tr->boundaries() == c.after);
	}

	// Conflict ranges: from the boundary before to the begin, from the end boundary past the next one.
	auto tr = mapWith({{"a", "X"}, {"c", "Y"}, {"e", "Z"}});
	co_await krmSetRangeCoalescing_(tr, prefix, range("b", "c"), range("", "z"), Value("Y"_sr));
	ASSERT(Strings(tr->log.begin(), tr->log.begin() + 2) == Strings({"read Pa..Pb", "read Pc..Pe\\x00"}));
	co_return Void();
}

TEST_CASE("/qvnclient/StoredKeyRangeMap/coalescingChecksBeforeWriting") {
	// Not kept merged: c and d both hold Y.
	auto tr = mapWith({{"a", "X"}, {"c", "Y"}, {"d", "Y"}});
	Optional<Error> err;
	try {
		co_await krmSetRangeCoalescing_(tr, prefix, range("b", "c"), range("", "z"), Value("Y"_sr));
	} catch (...) {
		err = currentError();
	}
	ASSERT(err.present() && err.get().code() == error_code_internal_error);
	ASSERT(tr->log.empty());
	ASSERT(tr->boundaries() == Strings({"a=X", "c=Y", "d=Y"}));

	err.reset();
	try {
		co_await krmSetRangeCoalescing_(tr, prefix, range("a", "c"), range("b", "z"), Value("Y"_sr));
	} catch (...) {
		err = currentError();
	}
	ASSERT(err.present() && err.get().code() == error_code_internal_error && tr->log.empty());
	co_return Void();
}

TEST_CASE("/qvnclient/StoredKeyRangeMap/setRangeBounds") {
	auto tr = mapWith({{"a", "X"}});
	krmSetRangeBounds(tr, prefix, range("b", "d"), "Y"_sr, "X"_sr);
	ASSERT(tr->log == Strings({"set Pb=Y", "set Pd=X"}));

	// The record form: two SetValue mutations, then per key its single-key write conflict range,
	// whose ends share one copy of the key with a zero byte after it.
	Arena arena;
	CommitBodyRef record;
	krmSetRangeBounds(record, arena, prefix, range("b", "d"), "Y"_sr, "X"_sr);
	ASSERT(record.mutations.size() == 2 && record.writeConflictRanges.size() == 2);
	const char* keys[] = {"/prefix/b", "/prefix/d"};
	const char* values[] = {"Y", "X"};
	for (int i = 0; i < 2; ++i) {
		const MutationRef& m = record.mutations[i];
		const KeyRangeRef& conflict = record.writeConflictRanges[i];
		ASSERT(m.type == MutationRef::SetValue && m.param1 == StringRef(std::string_view(keys[i])) &&
		       m.param2 == StringRef(std::string_view(values[i])));
		ASSERT(conflict.begin == m.param1 && conflict.singleKeyRange());
		ASSERT(conflict.begin.begin() == conflict.end.begin() && conflict.begin.begin() != m.param1.begin());
	}
	co_return Void();
}
