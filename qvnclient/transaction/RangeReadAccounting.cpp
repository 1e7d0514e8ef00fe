// Byte counts and conflict ranges of finished range reads.
#include "qvnclient/transaction/RangeReadAccounting.h"

size_t rangeResultBytes(const RangeResultRef& rows) {
	size_t bytes = 0;
	for (const KeyValueRef& row : rows)
		bytes += 24 + size_t(row.key.size()) + size_t(row.value.size());
	return bytes;
}

std::pair<Key, Key> rangeReadConflictRange(const KeySelectorRef& begin, const KeySelectorRef& end, Reverse reverse,
                                           const RangeResultRef& rows) {
	// The lowest and highest keys returned.
	auto lowest = [&]() -> KeyRef { return reverse ? rows.back().key : rows.front().key; };
	auto highest = [&]() -> KeyRef { return reverse ? rows.front().key : rows.back().key; };

	Key rb;
	if (rows.beginReached) rb = Key();
	else if (reverse && rows.more && begin.offset <= 1) rb = rows.empty() ? Key(begin.getKey()) : Key(lowest());
	else if (begin.offset > 0 || rows.empty()) rb = Key(begin.getKey());
	else rb = Key(lowest());
	if (end.offset > begin.offset && end.getKey() < rb) rb = Key(end.getKey());

	Key re;
	if (rows.endReached) re = Key("\xff\xff"_sr);
	else if (!reverse && rows.more)
		re = end.offset <= 0 || rows.empty() ? Key(end.getKey()) : keyAfter(highest());
	else re = end.offset <= 1 || rows.empty() ? Key(end.getKey()) : keyAfter(highest());
	if (begin.offset < end.offset && begin.getKey() > re) re = Key(begin.getKey());
	return { rb, re };
}
