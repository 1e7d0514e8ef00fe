// Range construction with its order check, and the range arithmetic of KeyRange.h.
#include "qvnclient/types/KeyRange.h"

#include <algorithm>
#include <cstring>

#include "flow/actor/DeterministicRandom.h"
#include "flow/util/KeyHelpers.h"
#include "flow/trace/Trace.h"
#include "qvnclient/knobs/KnobCollections.h"

namespace {
// The ends of all keys, which a prefix-relative range falls back to.
const KeyRef allKeysBegin = ""_sr;
const KeyRef allKeysEnd = "\xff\xff"_sr;
} // namespace

KeyRangeRef::KeyRangeRef(const KeyRef& begin, const KeyRef& end) : begin(begin), end(end) {
	checkOrder();
}

void KeyRangeRef::checkOrder() const {
	if (begin > end) {
		TraceEvent(SevWarnAlways, "InvertedRange").detail("Begin", begin).detail("End", end);
		throw inverted_range();
	}
}

bool KeyRangeRef::singleKeyRange() const {
	return end.size() == begin.size() + 1 && end[begin.size()] == 0 && end.startsWith(begin);
}

KeyRangeRef KeyRangeRef::removePrefix(const Optional<KeyRef>& prefix) const {
	if (!prefix.present() || prefix.get().empty()) return *this;
	const KeyRef& p = prefix.get();
	return KeyRangeRef(begin.startsWith(p) ? begin.dropPrefix(p) : allKeysBegin,
	                   end.startsWith(p) ? end.dropPrefix(p) : allKeysEnd);
}

KeyRangeRef KeyRangeRef::withPrefix(const KeyRef& prefix, Arena& arena) const {
	return KeyRangeRef(begin.withPrefix(prefix, arena), end.withPrefix(prefix, arena));
}

std::string KeyRangeRef::toString() const {
	return "Begin:" + printable(begin) + "End:" + printable(end);
}

KeyRangeRef operator&(const KeyRangeRef& lhs, const KeyRangeRef& rhs) {
	const KeyRef& b = std::max(lhs.begin, rhs.begin);
	const KeyRef& e = std::min(lhs.end, rhs.end);
	if (e < b) return KeyRangeRef();
	return KeyRangeRef(b, e);
}

std::vector<KeyRangeRef> keyRangeComplement(const KeyRangeRef& range, const KeyRangeRef& other) {
	if ((range & other).empty()) return {range};
	std::vector<KeyRangeRef> pieces;
	if (range.begin < other.begin) pieces.emplace_back(range.begin, other.begin);
	if (range.end > other.end) pieces.emplace_back(other.end, range.end);
	return pieces;
}

KeyRangeRef singleKeyRange(const KeyRef& key, Arena& arena) {
	KeyRef after = keyAfter(key, arena);
	return KeyRangeRef(after.substr(0, key.size()), after);
}

KeyRange rangeOfKey(const KeyRef& key) {
	Arena arena(key.size() + 1);
	return KeyRange(singleKeyRange(key, arena), arena);
}

KeyRange prefixRange(const KeyRef& prefix) {
	Arena arena(prefix.size() * 2);
	KeyRangeRef range(KeyRef(arena, prefix), incrementKeyInArena(arena, prefix));
	return KeyRange(range, arena);
}

KeyRef shortestKeyBetween(const KeyRangeRef& range) {
	const KeyRef& a = range.begin;
	const KeyRef& b = range.end;
	const int64_t limit = CLIENT_KNOBS->SPLIT_KEY_SIZE_LIMIT;
	int pos = 0;
	for (; pos < std::min(a.size(), b.size()) && pos < limit; ++pos) {
		if (a[pos] != b[pos]) return b.substr(0, pos + 1);
	}
	if (pos < limit && a.size() < b.size()) return b.substr(0, pos + 1);
	return b;
}

Key randomKeyBetween(const KeyRangeRef& range) {
	const KeyRef& begin = range.begin;
	const KeyRef& end = range.end;
	if (range.empty() || range.singleKeyRange()) return Key(end);

	auto draw = [](int min, int maxPlusOne) { return uint8_t(deterministicRandom()->uniformInt(min, maxPlusOne)); };
	// A copy of begin with one byte replaced, or with one byte appended.
	auto withByte = [&](int at, uint8_t byte) {
		Arena arena(begin.size());
		auto* bytes = new (arena) uint8_t[begin.size()];
		std::memcpy(bytes, begin.begin(), begin.size());
		bytes[at] = byte;
		return Key(KeyRef(bytes, begin.size()), arena);
	};
	auto appended = [&](uint8_t byte) {
		Arena arena(begin.size() + 1);
		auto* bytes = new (arena) uint8_t[begin.size() + 1];
		if (begin.size()) std::memcpy(bytes, begin.begin(), begin.size());
		bytes[begin.size()] = byte;
		return Key(KeyRef(bytes, begin.size() + 1), arena);
	};

	if (begin.size() < end.size()) {
		// begin is a prefix of end here, or differs below it; either way any byte below end's next
		// byte keeps the result under end.
		const uint8_t next = end[begin.size()];
		return appended(draw(0, next == 0 ? 1 : next));
	}
	const int64_t keyLimit = CLIENT_KNOBS->KEY_SIZE_LIMIT;
	int pos = 0;
	while (pos < end.size() && pos < keyLimit && begin[pos] == end[pos])
		++pos;
	for (int i = begin.size() - 1; i > pos; --i) {
		if (begin[i] != 0xFF) return withByte(i, draw(begin[i] + 1, 256));
	}
	if (begin[pos] + 1 < end[pos]) return withByte(pos, draw(begin[pos] + 1, end[pos]));
	if (begin.size() + 1 < keyLimit) return appended(draw(1, 255));
	return Key(end);
}
