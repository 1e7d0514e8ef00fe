// KeyRangeMap<T>: an in-memory map giving a value to every key below a fixed end key, kept as the
// ordered boundaries where ranges begin (each boundary's value holds up to the next boundary).
// The special key space, the restore and backup tasks and the conflict walks build on it.
#pragma once

#include "flow/actor/Assert.h"
#include "flow/actor/DeterministicRandom.h"
#include "flow/util/IndexedSet.h"
#include "flow/util/NonCopyable.h"
#include "qvnclient/types/KeyRange.h"

template <class T>
class KeyRangeMap : NonCopyable {
	using Boundary = MapPair<Key, T>;
	// Every boundary counts 1, so the metric total is the boundary count.
	using Boundaries = IndexedSet<Boundary, int>;
	using BoundaryIt = typename Boundaries::iterator;

public:
	// One range [boundary, next boundary) with its value. Dereferencing gives the range itself, so
	// that a walk reads `for (auto& r : map.intersectingRanges(keys)) r.range(), r.value()`.
	class Iterator {
	public:
		Iterator() = default;
		Iterator(const Boundaries* boundaries, BoundaryIt at) : boundaries(boundaries), at(at) {}

		const KeyRef& begin() const { return at->key; }
		const KeyRef& end() const { return next()->key; }
		KeyRangeRef range() const { return KeyRangeRef(begin(), end()); }
		T& value() const { return at->value; }
		const T& cvalue() const { return at->value; }

		const Iterator& operator*() const { return *this; }
		const Iterator* operator->() const { return this; }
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
		friend class KeyRangeMap;
		BoundaryIt next() const {
			BoundaryIt n = at;
			return ++n;
		}
		const Boundaries* boundaries = nullptr;
		BoundaryIt at;
	};

	// Consecutive ranges [first, last), walkable with a range-for.
	struct Ranges {
		Iterator first, last;
		Iterator begin() const { return first; }
		Iterator end() const { return last; }
	};

	// One range from the empty key to `endKey` holding `value`.
	explicit KeyRangeMap(T value = T(), Key endKey = "\xff\xff"_sr) : endKey(endKey) {
		boundaries.insert(Boundary(Key(), std::move(value)), 1);
		boundaries.insert(Boundary(endKey, T()), 1);
	}

	const Key& mapEnd() const { return endKey; }
	// The boundaries, the end key's included.
	int size() const { return boundaries.getTotal(); }

	// The range holding `key`: the greatest boundary not above it. `key` must lie below the end key.
	Iterator rangeContaining(const KeyRef& key) const {
		ASSERT(key < endKey);
		return at(boundaries.lastLessOrEqual(key));
	}
	// The range holding the largest key below `key`; for the empty key, the first range.
	Iterator rangeContainingKeyBefore(const KeyRef& key) const {
		if (key.empty()) return at(boundaries.begin());
		return at(boundaries.previous(boundaries.lower_bound(key)));
	}
	T& operator[](const KeyRef& key) const { return rangeContaining(key).value(); }

	// Every range, in key order.
	Ranges ranges() const { return {at(boundaries.begin()), at(boundaries.lastItem())}; }
	// The ranges that meet `keys`: from the one holding its begin up to the first beginning at or
	// after its end.
	Ranges intersectingRanges(const KeyRangeRef& keys) const {
		return {rangeContaining(keys.begin), at(boundaries.lower_bound(keys.end))};
	}
	// The ranges lying wholly inside `keys`.
	Ranges containedRanges(const KeyRangeRef& keys) const {
		ASSERT(keys.end <= endKey);
		Iterator first = at(boundaries.lower_bound(keys.begin));
		Iterator last = at(boundaries.lastLessOrEqual(keys.end));
		return {first, first.begin() < last.begin() ? last : first};
	}

	// Every key of `keys` gets `value`; the range after its end keeps the value it had.
	void insert(const KeyRangeRef& keys, const T& value) {
		if (keys.empty()) return;
		ASSERT(keys.end <= endKey);
		// Copied first: `keys` and `value` may live in boundaries about to be erased.
		Boundary begin(Key(keys.begin), value);
		makeBoundary(keys.end);
		boundaries.erase(boundaries.lower_bound(keys.begin), boundaries.lower_bound(keys.end));
		boundaries.insert(std::move(begin), 1);
	}
	// A boundary at `key` whose range, up to the next boundary, takes `value`.
	void insertBoundary(const KeyRef& key, const T& value) {
		ASSERT(key < endKey);
		boundaries.insert(Boundary(Key(key), value), 1);
	}
	// Both ends of `keys` become boundaries keeping the value that held there; returns the ranges
	// inside, the first beginning at keys.begin and the last ending at keys.end.
	Ranges isolate(const KeyRangeRef& keys) {
		makeBoundary(keys.begin);
		makeBoundary(keys.end);
		return containedRanges(keys);
	}

	// Merges neighbouring ranges of equal value among those meeting `keys`, and the ranges at its
	// edges with equal neighbours outside.
	void coalesce(const KeyRangeRef& keys) {
		BoundaryIt first = boundaries.lastLessOrEqual(keys.begin);
		if (first != boundaries.begin()) first = boundaries.previous(first);
		BoundaryIt last = boundaries.lower_bound(keys.end);
		ASSERT(last != boundaries.end());
		mergeEqual(first, ++last);
	}
	// Merges the range holding `key` with the neighbours of the same value on both sides.
	void coalesce(const KeyRef& key) {
		BoundaryIt begin = boundaries.lastLessOrEqual(key);
		ASSERT(begin != boundaries.end());
		BoundaryIt first = begin;
		while (first != boundaries.begin() && boundaries.previous(first)->value == begin->value)
			first = boundaries.previous(first);
		BoundaryIt last = begin;
		while (last->key < endKey && (++BoundaryIt(last))->value == begin->value)
			++last;
		mergeEqual(first, ++last);
	}

	// One range, every range equally likely.
	Iterator pickRandomRange() const { return at(boundaries.index(deterministicRandom()->uniformInt(0, size() - 1))); }

private:
	Iterator at(BoundaryIt i) const { return Iterator(&boundaries, i); }

	// A boundary at `key` carrying the value that held there.
	void makeBoundary(const KeyRef& key) {
		if (key < endKey) boundaries.insert(Boundary(Key(key), rangeContaining(key).value()), 1, false);
	}
	// Drops every boundary in (first, last) whose value equals the one before it; the end key's
	// boundary always stays.
	void mergeEqual(BoundaryIt first, BoundaryIt last) {
		BoundaryIt prev = first;
		for (BoundaryIt i = ++BoundaryIt(first); i != last && i->key < endKey;) {
			BoundaryIt next = ++BoundaryIt(i);
			if (i->value == prev->value)
				boundaries.erase(i);
			else
				prev = i;
			i = next;
		}
	}

	Key endKey;
	Boundaries boundaries;
};
