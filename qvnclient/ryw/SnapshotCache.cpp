// The snapshot cache's entries, their segment walk and the inserts of read results.
#include "qvnclient/ryw/SnapshotCache.h"

#include <algorithm>

#include "qvnclient/keys/SystemKeys.h"

namespace {

// Index of the first pair in [from, to) whose key is at or above `bound`, or `to`.
int firstAtOrAbove(const VectorRef<KeyValueRef>& values, int from, int to, const PaddedKeyRef& bound) {
	const KeyValueRef* found = std::lower_bound(values.begin() + from, values.begin() + to, bound,
	                                            [](const KeyValueRef& kv, const PaddedKeyRef& b) {
		                                            return PaddedKeyRef(kv.key) < b;
	                                            });
	return int(found - values.begin());
}

} // namespace

PaddedKeyRef SnapshotCache::iterator::beginKey() const {
	if (offset == 0) {
		if (entry == cache->entries.begin()) return PaddedKeyRef(allKeys.begin);
		return cache->entries.previous(entry)->endKey;
	}
	if (offset == 1) return PaddedKeyRef(entry->beginKey);
	return PaddedKeyRef(entry->values[(offset - 2) / 2].key, offset % 2);
}

PaddedKeyRef SnapshotCache::iterator::endKey() const {
	if (offset == 0) return PaddedKeyRef(entry->beginKey);
	if (offset == 2 * pairCount() + 1) return entry->endKey;
	return PaddedKeyRef(entry->values[(offset - 1) / 2].key, 1 - offset % 2);
}

void SnapshotCache::iterator::stepForward() {
	if (++offset > 2 * pairCount() + 1) {
		++entry;
		ASSERT(entry != cache->entries.end());
		offset = 0;
	}
}

void SnapshotCache::iterator::stepBack() {
	if (--offset < 0) {
		ASSERT(entry != cache->entries.begin());
		entry = cache->entries.previous(entry);
		offset = 2 * pairCount() + 1;
	}
}

// Empty segments (an entry starting where the previous one ends, a pair right after another)
// are stepped over, so the walk never stops on one.
SnapshotCache::iterator& SnapshotCache::iterator::operator++() {
	const PaddedKeyRef from = endKey();
	do stepForward();
	while (endKey() == from);
	return *this;
}

SnapshotCache::iterator& SnapshotCache::iterator::operator--() {
	const PaddedKeyRef from = beginKey();
	do stepBack();
	while (beginKey() == from);
	return *this;
}

void SnapshotCache::iterator::seek(const StringRef& key) {
	if (key == allKeys.end) {
		entry = cache->entries.lastItem();
		offset = 1;
		return;
	}
	entry = cache->entries.lastLessOrEqual(key);
	if (PaddedKeyRef(key) < entry->endKey) {
		const int j = firstAtOrAbove(entry->values, 0, pairCount(), PaddedKeyRef(key));
		offset = 2 * j + 1 + (j < pairCount() && entry->values[j].key == key ? 1 : 0);
	} else {
		++entry;
		offset = 0;
	}
}

void SnapshotCache::iterator::skipCachedRun(const PaddedKeyRef& bound) {
	const int i = (offset - 2) / 2;
	const int j = firstAtOrAbove(entry->values, i + 1, pairCount(), bound);
	offset = 2 * j;
}

void SnapshotCache::iterator::skipCachedRunBack(const PaddedKeyRef& bound) {
	const int i = (offset - 2) / 2;
	const int j = firstAtOrAbove(entry->values, 0, i, bound);
	offset = 2 * j + 2;
}

SnapshotCache::SnapshotCache(Arena* arena) : arena(arena) {
	entries.insert(Entry(allKeys.begin, PaddedKeyRef(allKeys.begin), {}));
	entries.insert(Entry(allKeys.end, PaddedKeyRef(allKeys.end, 1), {}));
}

bool SnapshotCache::empty() const {
	for (const Entry& e : entries) {
		if (e.beginKey >= allKeys.end) break;
		if (!(e.endKey == PaddedKeyRef(e.beginKey))) return false;
	}
	return true;
}

namespace {

// A gap begins where an entry ends; only the zero-length first entry can share its begin key
// with a gap, and is then taken over.
void addEntry(SnapshotCache::EntrySet& entries, const SnapshotCache::Entry& entry) {
	auto existing = entries.find(entry.beginKey);
	if (existing != entries.end()) {
		ASSERT(existing->endKey == PaddedKeyRef(existing->beginKey) && existing->values.size() == 0);
		*existing = entry;
		return;
	}
	entries.insert(entry);
}

} // namespace

bool SnapshotCache::insert(const StringRef& key, const Optional<StringRef>& value) {
	iterator it(this);
	it.seek(key);
	if (!it.is_unknown_range()) return false;
	VectorRef<KeyValueRef> values;
	if (value.present()) values.push_back(*arena, KeyValueRef(key, value.get()));
	addEntry(entries, Entry(key, PaddedKeyRef(key, 1), values));
	return true;
}

bool SnapshotCache::insert(const KeyRangeRef& range, const VectorRef<KeyValueRef>& rows) {
	if (range.begin >= range.end) return false;
	const PaddedKeyRef end(range.end);
	bool referred = false;
	int row = 0;
	PaddedKeyRef pos(range.begin);
	for (EntrySet::iterator cur = entries.lastLessOrEqual(range.begin);;) {
		if (cur->endKey > pos) pos = cur->endKey;
		if (pos >= end) break;
		EntrySet::iterator next = cur;
		++next;
		PaddedKeyRef gapEnd = end;
		if (next != entries.end() && PaddedKeyRef(next->beginKey) < end) gapEnd = PaddedKeyRef(next->beginKey);
		if (pos < gapEnd) {
			while (row < rows.size() && PaddedKeyRef(rows[row].key) < pos) ++row;
			const int first = row;
			while (row < rows.size() && PaddedKeyRef(rows[row].key) < gapEnd) ++row;
			VectorRef<KeyValueRef> slice(const_cast<KeyValueRef*>(rows.begin()) + first, row - first);
			referred |= slice.size() > 0;
			addEntry(entries, Entry(pos.toArenaOrRef(*arena), gapEnd, slice));
		}
		if (next == entries.end() || PaddedKeyRef(next->beginKey) >= end) break;
		cur = next;
	}
	return referred;
}
