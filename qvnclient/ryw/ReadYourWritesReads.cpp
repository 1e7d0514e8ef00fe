// Point reads of the read-your-writes transaction over its write map and snapshot cache, the three
// read paths (through, snapshot, read-your-writes) and the recording of read conflict ranges.
#include "qvnclient/ryw/ReadYourWritesTransaction.h"

#include <type_traits>

#include "flow/actor/GenericActors.h"
#include "qvnclient/knobs/KnobCollections.h"
#include "qvnclient/ryw/RYWIterator.h"
#include "qvnclient/ryw/ReadYourWritesImpl.h"

namespace {

const KeyRef metadataVersionKey = "\xff/metadataVersion"_sr;

Optional<Value> ownedValue(const KeyValueRef* row) {
	if (!row) return Optional<Value>();
	return Optional<Value>(Value(row->value));
}

// The value of `key` over the caches: what they know, else a snapshot read through the native
// transaction whose answer enters the cache. Leaves `it` at the key.
template <class Iter>
Future<Optional<Value>> readValue(ReadYourWritesTransaction* ryw, Key key, Iter* it, Future<Void> signal) {
	if constexpr (std::is_same_v<Iter, RYWIterator>) {
		if (RYWImpl::options(ryw).bypassUnreadable) it->allowUnreadable();
	}
	it->seek(key);
	const bool dependent = it->is_dependent();
	if (it->is_kv()) co_return ownedValue(it->kv(RYWImpl::arena(ryw)));
	if (it->is_empty_range()) co_return Optional<Value>();

	Optional<Value> read = co_await RYWImpl::raced(RYWImpl::native(ryw).get(key, Snapshot::True), signal);
	Arena& arena = RYWImpl::arena(ryw);
	const KeyRef storedKey(arena, key);
	Optional<StringRef> storedValue;
	if (read.present()) storedValue = StringRef(arena, read.get());
	RYWImpl::cache(ryw).insert(storedKey, storedValue);
	if (!dependent) co_return read;
	it->seek(key);
	ASSERT(it->is_kv());
	co_return ownedValue(it->kv(arena));
}

Future<Optional<Value>> getValueThrough(ReadYourWritesTransaction* ryw, Key key, Snapshot snapshot) {
	return RYWImpl::raced(RYWImpl::native(ryw).get(key, snapshot), RYWImpl::resetFuture(ryw));
}

Future<Optional<Value>> getValueSnapshot(ReadYourWritesTransaction* ryw, Key key) {
	SnapshotCache::iterator it(&RYWImpl::cache(ryw));
	co_return co_await readValue(ryw, key, &it, RYWImpl::resetFuture(ryw));
}

Future<Optional<Value>> getValueRyw(ReadYourWritesTransaction* ryw, Key key, Snapshot snapshot) {
	RYWIterator it(&RYWImpl::cache(ryw), &RYWImpl::writes(ryw));
	Optional<Value> result = co_await readValue(ryw, key, &it, RYWImpl::resetFuture(ryw));
	if (!snapshot) {
		WriteMap::iterator w = it.writeMapIterator();
		w.seek(key);
		RYWImpl::recordReadConflict(ryw, key, w);
	}
	co_return result;
}

} // namespace

Future<Optional<Value>> ReadYourWritesTransaction::get(const Key& key, Snapshot snapshot) {
	if (guardCommitInFlight()) return used_during_commit();
	if (Optional<Error> e = resetError(); e.present()) return e.get();
	if (key >= maxReadableKey() && key != metadataVersionKey) return key_outside_legal_range();
	if (int64_t(key.size()) > readKeySizeLimit(key)) return Optional<Value>();

	Future<Optional<Value>> result;
	if (options.readYourWritesDisabled)
		result = getValueThrough(this, key, snapshot);
	else if (snapshot && options.snapshotRywCount <= 0)
		result = getValueSnapshot(this, key);
	else
		result = getValueRyw(this, key, snapshot);
	recordPendingRead(success(result), result.isReady() && !result.isError());
	return result;
}

void ReadYourWritesTransaction::recordReadConflict(const KeyRef& key, WriteMap::iterator& it) {
	if (it.is_cleared_range() || (it.is_operation() && it.is_independent())) return;
	sizeEstimate += 2 * int64_t(key.size()) + 25;
	readConflictMap.insert(KeyRangeRef(key, keyAfter(key, arena)), true);
}

void ReadYourWritesTransaction::recordReadConflict(const KeyRangeRef& range, WriteMap::iterator& it) {
	it.seek(range.begin);
	const PaddedKeyRef end(range.end);
	while (it.beginKey() < end) {
		if (!(it.is_cleared_range() || (it.is_operation() && it.is_independent()))) {
			const PaddedKeyRef segBegin = it.beginKey();
			const PaddedKeyRef segEnd = it.endKey();
			const KeyRef b = segBegin > PaddedKeyRef(range.begin) ? segBegin.toArenaOrRef(arena) : range.begin;
			const KeyRef e = segEnd < end ? segEnd.toArenaOrRef(arena) : range.end;
			if (b < e) {
				sizeEstimate += int64_t(range.begin.size()) + range.end.size() + 24;
				readConflictMap.insert(KeyRangeRef(b, e), true);
			}
		}
		++it;
	}
}

std::vector<KeyRange> ReadYourWritesTransaction::readConflictRangesIntersecting(const KeyRangeRef& keys) const {
	std::vector<KeyRange> ranges;
	for (auto i = readConflictMap.rangeContaining(keys.begin); !i.atMapEnd() && i.begin() < keys.end; ++i) {
		if (!i.value()) continue;
		const KeyRef b = std::max(i.begin(), keys.begin);
		const KeyRef e = std::min(i.end(), keys.end);
		if (b < e) ranges.push_back(KeyRange(KeyRangeRef(b, e)));
	}
	return ranges;
}

std::vector<KeyRange> ReadYourWritesTransaction::writeConflictRangesIntersecting(const KeyRangeRef& keys) {
	std::vector<KeyRange> ranges;
	WriteMap::iterator it(&writes);
	it.seek(keys.begin);
	const PaddedKeyRef end(keys.end);
	Arena scratch;
	while (it.beginKey() < end) {
		if (it.is_conflict_range()) {
			const PaddedKeyRef segBegin = it.beginKey();
			const PaddedKeyRef segEnd = it.endKey();
			const KeyRef b = segBegin > PaddedKeyRef(keys.begin) ? segBegin.toArenaOrRef(scratch) : keys.begin;
			const KeyRef e = segEnd < end ? segEnd.toArenaOrRef(scratch) : keys.end;
			if (b < e) {
				if (!ranges.empty() && ranges.back().end == b)
					ranges.back() = KeyRange(KeyRangeRef(ranges.back().begin, e));
				else
					ranges.push_back(KeyRange(KeyRangeRef(b, e)));
			}
		}
		++it;
	}
	return ranges;
}
