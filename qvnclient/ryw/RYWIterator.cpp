// The merged walk: kinds by table, stepping the iterator or iterators whose segment ends first,
// and values folded from buffered operations over cached ones.
#include "qvnclient/ryw/RYWIterator.h"

#include <cstdio>

#include "flow/actor/Error.h"

namespace {

// Indexed by write kind * 3 + cache kind.
constexpr ReadSegmentKind kindTable[12] = {
	UnknownRange, EmptyRange, KeyValue, // unmodified: the cache shows through
	EmptyRange,   EmptyRange, EmptyRange, // cleared
	KeyValue,     KeyValue,   KeyValue, // independent operation
	UnknownRange, KeyValue,   KeyValue, // dependent operation: known once the earlier value is
};

} // namespace

ReadSegmentKind RYWIterator::type() const {
	if (is_unreadable() && !bypassUnreadable) throw accessed_unreadable();
	return kindTable[writes.type() * 3 + cache.type()];
}

const KeyValueRef* RYWIterator::kv(Arena& arena) {
	if (is_unreadable() && !bypassUnreadable) throw accessed_unreadable();
	if (unmodifiedWriteRange()) return cache.kv(arena);
	Optional<StringRef> base;
	if (!writes.is_independent() && !cache.is_empty_range()) base = cache.kv(arena)->value;
	BufferedOp result = WriteMap::resolveOps(writes.op(), base, arena);
	if (!result.value.present()) return nullptr;
	PaddedKeyRef key = writes.beginKey();
	ASSERT(key.extra_zero_bytes == 0);
	computed = KeyValueRef(key.base, result.value.get());
	return &computed;
}

RYWIterator& RYWIterator::operator++() {
	if (endCmp <= 0) ++cache;
	if (endCmp >= 0) ++writes;
	beginCmp = -endCmp;
	endCmp = cache.endKey().compare(writes.endKey());
	return *this;
}

RYWIterator& RYWIterator::operator--() {
	if (beginCmp >= 0) --cache;
	if (beginCmp <= 0) --writes;
	endCmp = -beginCmp;
	beginCmp = cache.beginKey().compare(writes.beginKey());
	return *this;
}

void RYWIterator::seek(const StringRef& key) {
	cache.seek(key);
	writes.seek(key);
	refreshComparisons();
}

void RYWIterator::skipCachedRun(const StringRef& key) {
	if (type() != KeyValue || !unmodifiedWriteRange()) return;
	const PaddedKeyRef given(key), writeEnd = writes.endKey();
	cache.skipCachedRun(given.compare(writeEnd) <= 0 ? given : writeEnd);
	refreshComparisons();
}

void RYWIterator::skipCachedRunBack(const StringRef& key) {
	if (type() != KeyValue || !unmodifiedWriteRange()) return;
	const PaddedKeyRef given(key), writeBegin = writes.beginKey();
	const PaddedKeyRef pastBegin(writeBegin.base, writeBegin.extra_zero_bytes + 1);
	cache.skipCachedRunBack(given.compare(pastBegin) >= 0 ? given : pastBegin);
	refreshComparisons();
}

void RYWIterator::debugPrint() const {
	fprintf(stderr, "cache: %d begin: '%s' end: '%s'\n", int(cache.type()), cache.beginKey().printable().c_str(),
	        cache.endKey().printable().c_str());
	fprintf(stderr, "writes: %d begin: '%s' end: '%s'\n", int(writes.type()), writes.beginKey().printable().c_str(),
	        writes.endKey().printable().c_str());
}
