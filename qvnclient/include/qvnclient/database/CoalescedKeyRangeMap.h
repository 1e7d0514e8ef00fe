// CoalescedKeyRangeMap<T>: a value for every key below an end key, kept as ordered boundaries
// whose neighbours never share a value once an insertion has touched them. Every boundary counts
// 1 in the tree, so a position in key order is found by one descent; the location cache evicts
// through that.
#pragma once

#include "flow/actor/Assert.h"
#include "flow/util/IndexedSet.h"
#include "flow/util/NonCopyable.h"
#include "flow/util/Optional.h"
#include "qvnclient/types/KeyRange.h"

template <class T>
class CoalescedKeyRangeMap : NonCopyable {
	using Boundary = MapPair<Key, T>;
	using Boundaries = IndexedSet<Boundary, int>;
	using BoundaryIt = typename Boundaries::iterator;

public:
	// One range [boundary, next boundary) with its value.
	class Iterator {
	public:
		Iterator() = default;
		Iterator(const Boundaries* boundaries, BoundaryIt at) : boundaries(boundaries), at(at) {}

		const KeyRef& begin() const { return at->key; }
		const KeyRef& end() const { return next()->key; }
		KeyRangeRef range() const { return KeyRangeRef(begin(), end()); }
		T& value() const { return at->value; }
		// The last boundary: the map end, which begins no range.
		bool atMapEnd() const { return next() == BoundaryIt(); }

		Iterator& operator++() {
			++at;
			return *this;
		}
		Iterator& operator--() {
			at = boundaries->previous(at);
			return *this;
		}
		bool operator==(const Iterator& other) const { return at == other.at; }

	private:
		BoundaryIt next() const {
			BoundaryIt n = at;
			return ++n;
		}
		const Boundaries* boundaries = nullptr;
		BoundaryIt at;
	};

	explicit CoalescedKeyRangeMap(T value = T(), Key endKey = "\xff\xff"_sr) : endKey(endKey) {
		boundaries.insert(Boundary(Key(), std::move(value)), 1);
		boundaries.insert(Boundary(endKey, T()), 1);
	}

	const Key& mapEnd() const { return endKey; }
	// The boundaries, the map end included: one more than the number of ranges.
	int entryCount() const { return boundaries.getTotal(); }

	// The range holding `key`: the greatest boundary not above it.
	Iterator rangeContaining(const KeyRef& key) const { return at(boundaries.lastLessOrEqual(key)); }
	// The range holding the key just before `key`; for the empty key, the first range.
	Iterator rangeContainingKeyBefore(const KeyRef& key) const {
		BoundaryIt i = boundaries.lower_bound(key);
		if (i == boundaries.end() || !i->key.empty()) i = boundaries.previous(i);
		return at(i);
	}
	// The first boundary not below `key`.
	Iterator lowerBound(const KeyRef& key) const { return at(boundaries.lower_bound(key)); }
	// The boundary of position `index` in key order (0 is the empty key).
	Iterator entryAt(int index) const { return at(boundaries.index(index)); }
	Iterator begin() const { return at(boundaries.begin()); }
	Iterator lastEntry() const { return at(boundaries.lastItem()); }

	// Every key of `keys` takes `value`; a neighbour with the same value merges with the new range.
	void insert(const KeyRangeRef& keys, const T& value) {
		ASSERT(keys.end <= endKey);
		if (keys.end > endKey) throw internal_error();
		if (keys.empty()) return;
		// Copied first: `keys` and `value` may point into boundaries about to be erased.
		Key b(keys.begin), e(keys.end);
		T v = value;
		BoundaryIt first = boundaries.lower_bound(b);
		BoundaryIt last = boundaries.lower_bound(e);
		Optional<T> endValue; // a boundary to add at e
		if (e != endKey) {
			bool boundaryAtEnd = last->key == e;
			const T& inForce = boundaries.previous(last)->value;
			if (!boundaryAtEnd && !(inForce == v))
				endValue = inForce;
			else if (last->value == v && last->key != endKey)
				++last; // the following range merges with the new one
		}
		bool addBegin = true;
		if (!b.empty()) {
			BoundaryIt before = boundaries.previous(first);
			if (before != boundaries.end() && before->value == v) addBegin = false;
		}
		boundaries.erase(first, last);
		if (endValue.present()) boundaries.insert(Boundary(e, std::move(endValue.get())), 1);
		if (addBegin) boundaries.insert(Boundary(b, std::move(v)), 1);
	}

private:
	Iterator at(BoundaryIt i) const { return Iterator(&boundaries, i); }

	Key endKey;
	Boundaries boundaries;
};
