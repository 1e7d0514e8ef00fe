// Key-selector and range reads of the read-your-writes transaction. A selector settles by walking
// the merged segments from its key, counting rows; a range read walks from its begin (forward) or
// its end (reverse) collecting rows. Wherever the walk meets a stretch nothing has read yet, it
// reads that stretch through the native transaction as a snapshot read, enters the reply into the
// snapshot cache and walks on over what is now known.
#include "qvnclient/ryw/ReadYourWritesTransaction.h"

#include <algorithm>
#include <type_traits>

#include "flow/actor/GenericActors.h"
#include "qvnclient/knobs/KnobCollections.h"
#include "qvnclient/ryw/RYWIterator.h"
#include "qvnclient/ryw/ReadYourWritesImpl.h"

void sizeRequestLimits(GetRangeLimits& requestLimit, int64_t extraRows, int offset, int requestsIssued) {
	const int64_t cap = 2147483647;
	requestLimit.minRows = int(std::min<int64_t>(cap, std::max<int64_t>(extraRows + 1, offset)));
	if (requestLimit.hasRowLimit())
		requestLimit.rows =
		    int(std::min<int64_t>(cap, std::max<int64_t>(extraRows + std::max(requestLimit.rows, 1), offset)));
	if (requestLimit.bytes != 0) {
		if (requestLimit.hasByteLimit()) {
			const int64_t grown = int64_t(requestLimit.bytes) << std::min(requestsIssued, 20);
			requestLimit.bytes = int(std::min<int64_t>(grown, CLIENT_KNOBS->REPLY_BYTE_LIMIT));
		}
	} else {
		requestLimit.bytes = GetRangeLimits::BYTE_LIMIT_UNLIMITED;
		if (!requestLimit.hasRowLimit())
			requestLimit.rows = int(std::min<int64_t>(cap, std::max<int64_t>(extraRows + 1, offset)));
	}
}

namespace {

// The selector without orEqual: the same selection, its key made the key after it.
KeySelector withoutOrEqual(const KeySelector& sel) {
	if (!sel.orEqual) return sel;
	Key after = keyAfter(sel.key);
	return KeySelector(KeySelectorRef(after, false, sel.offset), after.arena());
}

bool isFirstGreaterOrEqual(const KeySelectorRef& sel) {
	return !sel.orEqual && sel.offset == 1;
}

Key ownedKey(const PaddedKeyRef& key) {
	return Key(key.materialize());
}

// Stands `it` on the segment holding the greatest key below `key` (`key` is not empty).
template <class Iter>
void seekBefore(Iter& it, const KeyRef& key) {
	it.seek(key);
	if (it.beginKey() >= PaddedKeyRef(key)) --it;
}

// Enters a forward reply for [b, e) into the cache: everything up to where it stopped is known.
void enterForwardReply(ReadYourWritesTransaction* ryw, const RangeResult& reply, const KeyRef& b, const KeyRef& e) {
	Arena& arena = RYWImpl::arena(ryw);
	KeyRef knownEnd = e;
	if (reply.more) {
		if (reply.empty() && !reply.readThrough.present()) throw internal_error();
		knownEnd = reply.empty() ? b : keyAfter(reply.back().key, arena);
		if (reply.readThrough.present() && reply.readThrough.get() > knownEnd) knownEnd = reply.readThrough.get();
		if (knownEnd > e) knownEnd = e;
	}
	if (!(b < knownEnd)) return;
	const KeyRangeRef known(KeyRef(arena, b), KeyRef(arena, knownEnd));
	if (RYWImpl::cache(ryw).insert(known, reply)) arena.keepAlive(reply.arena());
}

// The same for a reverse reply (rows highest first) for [b, e).
void enterReverseReply(ReadYourWritesTransaction* ryw, const RangeResult& reply, const KeyRef& b, const KeyRef& e) {
	Arena& arena = RYWImpl::arena(ryw);
	KeyRef knownBegin = b;
	if (reply.more) {
		if (reply.empty() && !reply.readThrough.present()) throw internal_error();
		knownBegin = reply.empty() ? e : reply.back().key;
		if (reply.readThrough.present() && reply.readThrough.get() < knownBegin) knownBegin = reply.readThrough.get();
		if (knownBegin < b) knownBegin = b;
	}
	if (!(knownBegin < e)) return;
	VectorRef<KeyValueRef> ascending;
	for (int i = reply.size() - 1; i >= 0; --i)
		ascending.push_back(arena, reply[i]);
	const KeyRangeRef known(KeyRef(arena, knownBegin), KeyRef(arena, e));
	if (RYWImpl::cache(ryw).insert(known, ascending)) arena.keepAlive(reply.arena());
}

// The key `sel` (without orEqual) selects, over the caches, reading through what they lack.
template <class Iter>
Future<ResolvedKey> resolveKey(ReadYourWritesTransaction* ryw, KeySelector sel, Iter* it, Future<Void> signal) {
	const Key maxKey(ryw->maxReadableKey());
	const Key key = sel.key;
	if (sel.offset >= 1) {
		int need = sel.offset;
		if (key >= maxKey) co_return ResolvedKey(maxKey, false, true);
		it->seek(key);
		while (true) {
			if (it->beginKey() >= PaddedKeyRef(maxKey)) co_return ResolvedKey(maxKey, false, true);
			if (it->is_unknown_range()) {
				const Key b = std::max(ownedKey(it->beginKey()), key);
				const Key e = std::min(ownedKey(it->endKey()), maxKey);
				RangeResult reply = co_await RYWImpl::raced(
				    RYWImpl::native(ryw).getRange(firstGreaterOrEqual(b), firstGreaterOrEqual(e), GetRangeLimits(need),
				                                  Snapshot::True, Reverse::False),
				    signal);
				enterForwardReply(ryw, reply, b, e);
				it->seek(b);
				continue;
			}
			if (it->is_kv()) {
				const KeyValueRef* row = it->kv(RYWImpl::arena(ryw));
				if (row) {
					if (row->key >= maxKey) co_return ResolvedKey(maxKey, false, true);
					if (--need == 0) co_return ResolvedKey(Key(row->key), false, false);
				}
			}
			++(*it);
		}
	}
	int need = 1 - sel.offset;
	if (key.empty()) co_return ResolvedKey(Key(), true, false);
	seekBefore(*it, key);
	while (true) {
		if (it->is_unknown_range()) {
			const Key b = ownedKey(it->beginKey());
			const Key e = std::min(ownedKey(it->endKey()), key);
			RangeResult reply = co_await RYWImpl::raced(
			    RYWImpl::native(ryw).getRange(firstGreaterOrEqual(b), firstGreaterOrEqual(e), GetRangeLimits(need),
			                                  Snapshot::True, Reverse::True),
			    signal);
			enterReverseReply(ryw, reply, b, e);
			seekBefore(*it, e);
			continue;
		}
		if (it->is_kv()) {
			const KeyValueRef* row = it->kv(RYWImpl::arena(ryw));
			if (row && row->key < key && --need == 0) co_return ResolvedKey(Key(row->key), false, false);
		}
		if (it->beginKey() == PaddedKeyRef(""_sr)) co_return ResolvedKey(Key(), true, false);
		--(*it);
	}
}

struct ScanEnds {
	Key begin;
	Key end;
	bool beginReached = false;
	bool endReached = false;
};

// The rows of [ends.begin, ends.end) in the asked direction, within `limits`.
template <class Iter>
Future<RangeResult> scan(ReadYourWritesTransaction* ryw, ScanEnds ends, GetRangeLimits limits, bool reverse, Iter* it,
                         Future<Void> signal) {
	RangeResult result;
	int requestsIssued = 0;
	bool more = false;
	const PaddedKeyRef bk(ends.begin), ek(ends.end);
	if (reverse)
		seekBefore(*it, ends.end);
	else
		it->seek(ends.begin);
	while (!limits.isReached()) {
		if (reverse ? it->endKey() <= bk : it->beginKey() >= ek) break;
		if (it->is_unknown_range()) {
			if (limits.hasByteLimit() && limits.minRowsSatisfied() && !result.empty()) {
				more = true;
				break;
			}
			const Key b = std::max(ownedKey(it->beginKey()), ends.begin);
			const Key e = std::min(ownedKey(it->endKey()), ends.end);
			GetRangeLimits requestLimit = limits;
			sizeRequestLimits(requestLimit, 0, 1, requestsIssued);
			++requestsIssued;
			RangeResult reply =
			    co_await RYWImpl::raced(RYWImpl::native(ryw).getRange(firstGreaterOrEqual(b), firstGreaterOrEqual(e),
			                                                          requestLimit, Snapshot::True, Reverse(reverse)),
			                            signal);
			if (reverse) {
				enterReverseReply(ryw, reply, b, e);
				seekBefore(*it, e);
			} else {
				enterForwardReply(ryw, reply, b, e);
				it->seek(b);
			}
			continue;
		}
		if (it->is_kv()) {
			const KeyValueRef* row = it->kv(RYWImpl::arena(ryw));
			if (row) {
				result.push_back(result.arena(), *row);
				limits.decrement(*row);
			}
		}
		if (reverse) {
			if (it->beginKey() <= bk) break;
			--(*it);
		} else {
			++(*it);
		}
	}
	// The rows point into the transaction's arena, whose newest block reaches every older one.
	result.arena().keepAlive(RYWImpl::arena(ryw));
	result.more = more || limits.isReached();
	result.beginReached = ends.beginReached;
	result.endReached = result.more ? false : ends.endReached;
	co_return result;
}

// Both ends settled, then the scan between them.
template <class Iter>
Future<RangeResult> readRange(ReadYourWritesTransaction* ryw, KeySelector begin, KeySelector end, GetRangeLimits limits,
                              bool reverse, Iter* it, Future<Void> signal) {
	const Key maxKey(ryw->maxReadableKey());
	ScanEnds ends;
	if (isFirstGreaterOrEqual(begin)) {
		ends.begin = std::min(Key(begin.key), maxKey);
	} else {
		ResolvedKey r = co_await resolveKey(ryw, begin, it, signal);
		ends.begin = r.key;
		ends.beginReached |= r.beginReached;
		ends.endReached |= r.endReached;
	}
	if (isFirstGreaterOrEqual(end)) {
		ends.end = std::min(Key(end.key), maxKey);
	} else {
		ResolvedKey r = co_await resolveKey(ryw, end, it, signal);
		ends.end = r.key;
		ends.beginReached |= r.beginReached;
		ends.endReached |= r.endReached;
	}
	if (ends.begin >= ends.end) {
		RangeResult empty;
		empty.beginReached = ends.beginReached;
		empty.endReached = ends.endReached;
		co_return empty;
	}
	co_return co_await scan(ryw, ends, limits, reverse, it, signal);
}

// The conflict range of a completed range read: what it looked at, cut to what a limited read
// actually scanned.
KeyRangeRef rangeReadConflict(ReadYourWritesTransaction* ryw, const KeySelectorRef& begin, const KeySelectorRef& end,
                              const RangeResult& result, bool reverse) {
	Arena& arena = RYWImpl::arena(ryw);
	KeyRef b, e;
	if (begin.key < end.key) {
		if (!reverse) {
			b = begin.key;
			e = end.offset > 0 && result.more ? begin.key : end.key;
		} else {
			b = begin.offset < 2 && result.more ? end.key : begin.key;
			e = end.key;
		}
	} else {
		b = end.key;
		e = begin.key;
	}
	if (result.beginReached && begin.offset <= 0) b = ""_sr;
	if (result.endReached && end.offset > 0) e = ryw->maxReadableKey();
	if (!result.empty()) {
		const KeyRef lowest = reverse ? result.back().key : result.front().key;
		const KeyRef highest = reverse ? result.front().key : result.back().key;
		if ((reverse || begin.offset <= 0) && lowest < b) b = lowest;
		if ((!reverse || end.offset > 0) && e <= highest) e = keyAfter(highest, arena);
	}
	return KeyRangeRef(KeyRef(arena, b), KeyRef(arena, e));
}

Future<RangeResult> getRangeThrough(ReadYourWritesTransaction* ryw, KeySelector begin, KeySelector end,
                                    GetRangeLimits limits, Snapshot snapshot, Reverse reverse) {
	const Key maxKey(ryw->maxReadableKey());
	Future<Void> signal = RYWImpl::resetFuture(ryw);
	if (reverse) {
		if (end.offset > 1) {
			Key resolved = co_await RYWImpl::raced(RYWImpl::native(ryw).getKey(end, snapshot), signal);
			end = firstGreaterOrEqual(std::min(resolved, maxKey));
		}
		co_return co_await RYWImpl::raced(RYWImpl::native(ryw).getRange(begin, end, limits, snapshot, reverse), signal);
	}
	RangeResult reply =
	    co_await RYWImpl::raced(RYWImpl::native(ryw).getRange(begin, end, limits, snapshot, reverse), signal);
	if (reply.empty() || reply.back().key < maxKey) co_return reply;
	int keep = 0;
	while (keep < reply.size() && reply[keep].key < maxKey)
		++keep;
	RangeResult trimmed;
	trimmed.arena().keepAlive(reply.arena());
	for (int i = 0; i < keep; ++i)
		trimmed.push_back(trimmed.arena(), reply[i]);
	co_return trimmed;
}

Future<RangeResult> getRangeSnapshot(ReadYourWritesTransaction* ryw, KeySelector begin, KeySelector end,
                                     GetRangeLimits limits, Reverse reverse) {
	SnapshotCache::iterator it(&RYWImpl::cache(ryw));
	co_return co_await readRange(ryw, begin, end, limits, reverse, &it, RYWImpl::resetFuture(ryw));
}

Future<RangeResult> getRangeRyw(ReadYourWritesTransaction* ryw, KeySelector begin, KeySelector end,
                                GetRangeLimits limits, Snapshot snapshot, Reverse reverse) {
	RYWIterator it(&RYWImpl::cache(ryw), &RYWImpl::writes(ryw));
	RangeResult result = co_await readRange(ryw, begin, end, limits, reverse, &it, RYWImpl::resetFuture(ryw));
	if (!snapshot) {
		WriteMap::iterator w = it.writeMapIterator();
		RYWImpl::recordReadConflict(ryw, rangeReadConflict(ryw, begin, end, result, reverse), w);
	}
	co_return result;
}

Future<Key> getKeyThrough(ReadYourWritesTransaction* ryw, KeySelector sel, Snapshot snapshot) {
	const Key maxKey(ryw->maxReadableKey());
	Key key = co_await RYWImpl::raced(RYWImpl::native(ryw).getKey(sel, snapshot), RYWImpl::resetFuture(ryw));
	co_return std::min(key, maxKey);
}

Future<Key> getKeySnapshot(ReadYourWritesTransaction* ryw, KeySelector sel) {
	SnapshotCache::iterator it(&RYWImpl::cache(ryw));
	ResolvedKey r = co_await resolveKey(ryw, withoutOrEqual(sel), &it, RYWImpl::resetFuture(ryw));
	co_return r.key;
}

Future<Key> getKeyRyw(ReadYourWritesTransaction* ryw, KeySelector sel, Snapshot snapshot) {
	RYWIterator it(&RYWImpl::cache(ryw), &RYWImpl::writes(ryw));
	ResolvedKey r = co_await resolveKey(ryw, withoutOrEqual(sel), &it, RYWImpl::resetFuture(ryw));
	if (!snapshot) {
		Arena& arena = RYWImpl::arena(ryw);
		KeyRangeRef range;
		if (sel.offset <= 0)
			range = KeyRangeRef(KeyRef(arena, r.key), sel.orEqual ? keyAfter(sel.key, arena) : KeyRef(arena, sel.key));
		else
			range =
			    KeyRangeRef(sel.orEqual ? keyAfter(sel.key, arena) : KeyRef(arena, sel.key), keyAfter(r.key, arena));
		WriteMap::iterator w = it.writeMapIterator();
		if (range.begin < range.end) RYWImpl::recordReadConflict(ryw, range, w);
	}
	co_return r.key;
}

} // namespace

Future<Key> ReadYourWritesTransaction::getKey(const KeySelector& selector, Snapshot snapshot) {
	if (guardCommitInFlight()) return used_during_commit();
	if (Optional<Error> e = resetError(); e.present()) return e.get();
	if (selector.key > maxReadableKey()) return key_outside_legal_range();
	Future<Key> result;
	if (options.readYourWritesDisabled)
		result = getKeyThrough(this, selector, snapshot);
	else if (snapshot && options.snapshotRywCount <= 0)
		result = getKeySnapshot(this, selector);
	else
		result = getKeyRyw(this, selector, snapshot);
	recordPendingRead(success(result), result.isReady() && !result.isError());
	return result;
}

Future<RangeResult> ReadYourWritesTransaction::getRange(const KeySelector& begin, const KeySelector& end,
                                                        GetRangeLimits limits, Snapshot snapshot, Reverse reverse) {
	if (guardCommitInFlight()) return used_during_commit();
	if (Optional<Error> e = resetError(); e.present()) return e.get();
	if (begin.key > maxReadableKey() || end.key > maxReadableKey()) return key_outside_legal_range();
	if (limits.isReached()) return RangeResult();
	if (!limits.isValid()) return range_limits_invalid();
	const KeySelector b = withoutOrEqual(begin);
	const KeySelector e = withoutOrEqual(end);
	if (b.offset >= e.offset && b.key >= e.key) return RangeResult();

	Future<RangeResult> result;
	if (options.readYourWritesDisabled)
		result = getRangeThrough(this, b, e, limits, snapshot, reverse);
	else if (snapshot && options.snapshotRywCount <= 0)
		result = getRangeSnapshot(this, b, e, limits, reverse);
	else
		result = getRangeRyw(this, b, e, limits, snapshot, reverse);
	recordPendingRead(success(result), result.isReady() && !result.isError());
	return result;
}

Future<RangeResult> ReadYourWritesTransaction::getRange(const KeySelector& begin, const KeySelector& end, int limit,
                                                        Snapshot snapshot, Reverse reverse) {
	return getRange(begin, end, GetRangeLimits(limit), snapshot, reverse);
}

Future<RangeResult> ReadYourWritesTransaction::getRange(const KeyRangeRef& keys, GetRangeLimits limits,
                                                        Snapshot snapshot, Reverse reverse) {
	return getRange(KeySelector(firstGreaterOrEqual(keys.begin)), KeySelector(firstGreaterOrEqual(keys.end)), limits,
	                snapshot, reverse);
}

Future<RangeResult> ReadYourWritesTransaction::getRange(const KeyRangeRef& keys, int limit, Snapshot snapshot,
                                                        Reverse reverse) {
	return getRange(keys, GetRangeLimits(limit), snapshot, reverse);
}
