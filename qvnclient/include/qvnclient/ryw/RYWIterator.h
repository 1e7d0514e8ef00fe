// RYWIterator: the merged walk of a transaction's snapshot cache and write map, presenting the key
// space from "" to "\xff\xff" as segments that are unknown (must be read), known empty, or a single
// key whose value is known or can be computed from the buffered operations. Each merged segment is
// the intersection of the current cache segment and the current write segment.
#pragma once

#include "flow/memory/Arena.h"
#include "flow/memory/KeyValueRef.h"
#include "qvnclient/ryw/PaddedKeyRef.h"
#include "qvnclient/ryw/SnapshotCache.h"
#include "qvnclient/ryw/WriteMap.h"

class RYWIterator {
public:
	RYWIterator(SnapshotCache* snapshotCache, WriteMap* writeMap)
	  : cache(snapshotCache), writes(writeMap) {}

	// Throws accessed_unreadable on an unreadable segment unless unreadable reads were allowed.
	ReadSegmentKind type() const;
	bool is_kv() const { return type() == KeyValue; }
	bool is_unknown_range() const { return type() == UnknownRange; }
	bool is_empty_range() const { return type() == EmptyRange; }
	bool is_dependent() const { return writes.type() == DependentOp; }
	bool is_unreadable() const { return writes.is_unreadable(); }

	PaddedKeyRef beginKey() const { return beginCmp <= 0 ? writes.beginKey() : cache.beginKey(); }
	PaddedKeyRef endKey() const { return endCmp <= 0 ? cache.endKey() : writes.endKey(); }

	// The pair of a KeyValue segment, or null when the buffered operations leave no value. A cached
	// pair is returned in place; a computed one lives in this iterator until the next call, its new
	// value bytes in `arena`.
	virtual const KeyValueRef* kv(Arena& arena);
	// Moving this iterator directly leaves the merged bounds stale until the next seek.
	virtual WriteMap::iterator& writeMapIterator() { return writes; }

	RYWIterator& operator++();
	RYWIterator& operator--();
	void seek(const StringRef& key);
	// Take every cached pair of the current cache entry below `key` (and inside the current
	// unmodified write range) in one step; the mirror image backwards.
	void skipCachedRun(const StringRef& key);
	void skipCachedRunBack(const StringRef& key);

	bool operator==(const RYWIterator& other) const {
		return cache == other.cache && writes.sameSegment(other.writes);
	}
	bool operator!=(const RYWIterator& other) const { return !(*this == other); }

	void allowUnreadable() { bypassUnreadable = true; }
	void debugPrint() const;

private:
	void refreshComparisons() {
		beginCmp = cache.beginKey().compare(writes.beginKey());
		endCmp = cache.endKey().compare(writes.endKey());
	}
	bool unmodifiedWriteRange() const { return writes.is_unmodified_range(); }

	int32_t beginCmp = 0;
	int32_t endCmp = 0;
	SnapshotCache::iterator cache;
	WriteMap::iterator writes;
	KeyValueRef computed;
	bool bypassUnreadable = false;
};
