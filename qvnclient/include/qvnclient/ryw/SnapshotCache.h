// SnapshotCache: what a read-your-writes transaction has read, as entries of known key ranges with
// the pairs found in them, ordered by begin key. Between entries lie unknown gaps. A range insert
// fills only the unknown gaps of its range, and each new entry is a slice of the reply's rows, so
// the caller keeps the reply's arena alive instead of the rows being copied.
//
// An entry with n pairs has 2(n + 1) segments: 0 the unknown gap before it, odd numbers the empty
// stretches around its pairs, even numbers from 2 the pairs themselves.
#pragma once

#include "flow/memory/Arena.h"
#include "flow/memory/KeyValueRef.h"
#include "flow/memory/VectorRef.h"
#include "flow/util/IndexedSet.h"
#include "flow/util/Optional.h"
#include "qvnclient/ryw/PaddedKeyRef.h"
#include "qvnclient/types/KeyRange.h"

enum ReadSegmentKind { UnknownRange = 0, EmptyRange = 1, KeyValue = 2 };

class SnapshotCache {
public:
	struct Entry {
		StringRef beginKey;
		PaddedKeyRef endKey;
		VectorRef<KeyValueRef> values; // sorted, all inside [beginKey, endKey)

		Entry() = default;
		Entry(StringRef beginKey, PaddedKeyRef endKey, VectorRef<KeyValueRef> values)
		  : beginKey(beginKey), endKey(endKey), values(values) {}

		int compare(const Entry& other) const { return beginKey.compare(other.beginKey); }
		int compare(const StringRef& key) const { return beginKey.compare(key); }
	};
	using EntrySet = IndexedSet<Entry, NoMetric>;

	class iterator {
	public:
		explicit iterator(const SnapshotCache* cache) : cache(cache), entry(cache->entries.begin()), offset(0) {}

		ReadSegmentKind type() const { return offset == 0 ? UnknownRange : (offset & 1) ? EmptyRange : KeyValue; }
		bool is_kv() const { return type() == KeyValue; }
		bool is_unknown_range() const { return type() == UnknownRange; }
		bool is_empty_range() const { return type() == EmptyRange; }
		bool is_unreadable() const { return false; }
		bool is_dependent() const { return false; }
		PaddedKeyRef beginKey() const;
		PaddedKeyRef endKey() const;
		// The stored pair of a KeyValue segment, in place.
		const KeyValueRef* kv(Arena&) const { return &entry->values[(offset - 2) / 2]; }

		iterator& operator++();
		iterator& operator--();
		void seek(const StringRef& key);
		// On the pair i: forward to the last pair of this entry below `bound`.
		void skipCachedRun(const PaddedKeyRef& bound);
		// On the pair i: back to the first pair of this entry at or above `bound`.
		void skipCachedRunBack(const PaddedKeyRef& bound);

		bool operator==(const iterator& other) const { return entry == other.entry && offset == other.offset; }
		bool operator!=(const iterator& other) const { return !(*this == other); }

		const Entry& currentEntry() const { return *entry; }
		int segment() const { return offset; }

	private:
		int pairCount() const { return entry->values.size(); }
		void stepForward();
		void stepBack();

		const SnapshotCache* cache;
		EntrySet::iterator entry;
		int32_t offset;
	};

	explicit SnapshotCache(Arena* arena);
	SnapshotCache(SnapshotCache&&) = default;
	SnapshotCache& operator=(SnapshotCache&&) = default;

	// True when no entry below "\xff\xff" holds read data.
	bool empty() const;
	// Records [key, key + "\x00") as known, holding the pair when the value is present; false (and
	// nothing changes) when the key is already known. The key and value must outlive the cache.
	bool insert(const StringRef& key, const Optional<StringRef>& value);
	// Records the range as known with the reply's rows (ascending, all inside it): only the unknown
	// gaps are filled, each with a slice of `rows`. True when the cache now refers to the rows'
	// memory, so that the caller keeps their arena alive.
	bool insert(const KeyRangeRef& range, const VectorRef<KeyValueRef>& rows);

	const EntrySet& entrySet() const { return entries; }

private:
	Arena* arena;
	EntrySet entries;
};
