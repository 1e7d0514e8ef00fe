// The atomic value rules. Little-endian readings treat byte 0 as the least significant.
#include "qvnclient/ryw/AtomicValueRules.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "flow/actor/Assert.h"
#include "flow/metrics/CodeProbe.h"
#include "qvnclient/knobs/KnobCollections.h"

namespace {

bool absentOrEmpty(const ValueOrAbsent& v) {
	return !v.present() || v.get().size() == 0;
}

StringRef emptyIfAbsent(const ValueOrAbsent& v) {
	return v.present() ? v.get() : StringRef();
}

uint8_t* newValue(Arena& arena, size_t size) {
	UNSTOPPABLE_ASSERT(size < size_t(std::numeric_limits<int>::max()));
	return static_cast<uint8_t*>(arena.allocate(int(size)));
}

// |P| bytes combining P and E bytewise below min(|E|, |P|); the rest from `tail(P[i])`.
template <class Combine, class Tail>
StringRef bytewise(StringRef existing, StringRef operand, Arena& arena, Combine combine, Tail tail) {
	uint8_t* out = newValue(arena, operand.size());
	int common = std::min(existing.size(), operand.size());
	for (int i = 0; i < common; ++i) out[i] = combine(operand[i], existing[i]);
	for (int i = common; i < operand.size(); ++i) out[i] = tail(operand[i]);
	return StringRef(out, operand.size());
}

// Compares E and P as little-endian integers of |P| bytes (E's extra bytes ignored, missing zero).
int compareLittleEndian(StringRef existing, StringRef operand) {
	for (int i = operand.size() - 1; i >= 0; --i) {
		uint8_t e = i < existing.size() ? existing[i] : 0;
		if (e != operand[i]) return e < operand[i] ? -1 : 1;
	}
	return 0;
}

// |P| bytes holding E's first bytes, zero-filled.
StringRef existingResized(StringRef existing, int size, Arena& arena) {
	uint8_t* out = newValue(arena, size);
	int kept = std::min(existing.size(), size);
	if (kept) memcpy(out, existing.begin(), kept);
	if (size > kept) memset(out + kept, 0, size - kept);
	return StringRef(out, size);
}

} // namespace

StringRef doAddValue(const ValueOrAbsent& existing, StringRef operand, Arena& arena) {
	if (absentOrEmpty(existing) || operand.size() == 0) return operand;
	StringRef e = existing.get();
	uint8_t* out = newValue(arena, operand.size());
	int carry = 0;
	int common = std::min(e.size(), operand.size());
	for (int i = 0; i < common; ++i) {
		int sum = e[i] + operand[i] + carry;
		out[i] = uint8_t(sum);
		carry = sum >> 8;
	}
	for (int i = common; i < operand.size(); ++i) {
		int sum = operand[i] + carry;
		out[i] = uint8_t(sum);
		carry = sum >> 8;
	}
	return StringRef(out, operand.size());
}

StringRef doAnd(const ValueOrAbsent& existing, StringRef operand, Arena& arena) {
	if (operand.size() == 0) return operand;
	return bytewise(
	    emptyIfAbsent(existing), operand, arena, [](uint8_t p, uint8_t e) { return uint8_t(p & e); },
	    [](uint8_t) { return uint8_t(0); });
}

StringRef doOr(const ValueOrAbsent& existing, StringRef operand, Arena& arena) {
	if (absentOrEmpty(existing) || operand.size() == 0) return operand;
	return bytewise(
	    existing.get(), operand, arena, [](uint8_t p, uint8_t e) { return uint8_t(p | e); },
	    [](uint8_t p) { return p; });
}

StringRef doXor(const ValueOrAbsent& existing, StringRef operand, Arena& arena) {
	if (absentOrEmpty(existing) || operand.size() == 0) return operand;
	return bytewise(
	    existing.get(), operand, arena, [](uint8_t p, uint8_t e) { return uint8_t(p ^ e); },
	    [](uint8_t p) { return p; });
}

ValueOrAbsent doAppendIfFits(const ValueOrAbsent& existing, StringRef operand, Arena& arena) {
	if (absentOrEmpty(existing)) return operand;
	if (operand.size() == 0) return existing;
	StringRef e = existing.get();
	int64_t total = int64_t(e.size()) + operand.size();
	if (total > CLIENT_KNOBS->VALUE_SIZE_LIMIT) {
		CODE_PROBE(true, "AppendIfFits resulted in truncation");
		return existing;
	}
	uint8_t* out = newValue(arena, size_t(total));
	memcpy(out, e.begin(), e.size());
	memcpy(out + e.size(), operand.begin(), operand.size());
	return StringRef(out, int(total));
}

StringRef doMax(const ValueOrAbsent& existing, StringRef operand, Arena& arena) {
	if (absentOrEmpty(existing) || operand.size() == 0) return operand;
	if (compareLittleEndian(existing.get(), operand) > 0) return existingResized(existing.get(), operand.size(), arena);
	return operand;
}

StringRef doMin(const ValueOrAbsent& existing, StringRef operand, Arena& arena) {
	if (operand.size() == 0) return operand;
	StringRef e = emptyIfAbsent(existing);
	if (compareLittleEndian(e, operand) < 0) return existingResized(e, operand.size(), arena);
	return operand;
}

StringRef doByteMin(const ValueOrAbsent& existing, StringRef operand) {
	if (existing.present() && existing.get() < operand) return existing.get();
	return operand;
}

StringRef doByteMax(const ValueOrAbsent& existing, StringRef operand) {
	if (existing.present() && existing.get() > operand) return existing.get();
	return operand;
}

ValueOrAbsent doCompareAndClear(const ValueOrAbsent& existing, StringRef operand) {
	if (existing.present() && existing.get() != operand) return existing;
	return ValueOrAbsent();
}
