// Buffering of a transaction's writes and conflict ranges into its commit request.
#include "qvnclient/transaction/TransactionWrites.h"

#include <algorithm>
#include <cstring>

#include "flow/actor/Error.h"
#include "flow/metrics/CodeProbe.h"
#include "qvnclient/knobs/KnobCollections.h"

namespace {

bool isSystemKey(KeyRef key) {
	return !key.empty() && key[0] == 0xff;
}

// One arena copy of the key followed by 0x00, so that the single-key range shares its bytes.
KeyRangeRef copyKeyAndSuccessor(Arena& arena, KeyRef key) {
	auto* bytes = new (arena) uint8_t[key.size() + 1];
	if (key.size()) std::memcpy(bytes, key.begin(), size_t(key.size()));
	bytes[key.size()] = 0;
	return KeyRangeRef(KeyRef(bytes, key.size()), KeyRef(bytes, key.size() + 1));
}

// Cuts a clear or conflict-range bound to one byte beyond its limit: still above every key of
// that length, so the range keeps every key that can exist.
KeyRef cutBound(KeyRef key) {
	return limitKeyLength(key);
}

void checkWriteSizes(KeyRef key, ValueRef value, bool rawAccess) {
	if (key.size() > writeKeySizeLimit(key, rawAccess)) throw key_too_large();
	if (value.size() > CLIENT_KNOBS->VALUE_SIZE_LIMIT) throw value_too_large();
}

} // namespace

int64_t writeKeySizeLimit(KeyRef key, bool rawAccess) {
	if (isSystemKey(key)) return CLIENT_KNOBS->SYSTEM_KEY_SIZE_LIMIT;
	return rawAccess ? CLIENT_KNOBS->KEY_SIZE_LIMIT + 8 : CLIENT_KNOBS->KEY_SIZE_LIMIT;
}

int64_t clearKeySizeLimit(KeyRef key) {
	return readKeySizeLimit(key);
}

uint64_t getWriteOperationCost(uint64_t bytes) {
	const uint64_t page = uint64_t(CLIENT_KNOBS->TAG_THROTTLING_PAGE_SIZE);
	const uint64_t pages = bytes == 0 ? 1 : (bytes - 1) / page + 1;
	return uint64_t(CLIENT_KNOBS->GLOBAL_TAG_THROTTLING_RW_FUNGIBILITY_RATIO * double(page) * double(pages));
}

void WriteBuffer::set(KeyRef key, ValueRef value, bool rawAccess, AddConflictRange addConflictRange) {
	checkWriteSizes(key, value, rawAccess);
	Arena& arena = request.arena;
	const KeyRangeRef single = copyKeyAndSuccessor(arena, key);
	const ValueRef copied(arena, value);
	request.transaction.mutations.emplace_back(arena, MutationRef::SetValue, single.begin, copied);
	writeCost += getWriteOperationCost(uint64_t(key.size()) + uint64_t(value.size()));
	if (addConflictRange) request.transaction.writeConflictRanges.push_back(arena, single);
}

void WriteBuffer::atomicOp(KeyRef key, ValueRef operand, MutationRef::Type type, int apiVersion, bool rawAccess,
                           AddConflictRange addConflictRange) {
	checkWriteSizes(key, operand, rawAccess);
	if (apiVersion >= 510) {
		if (type == MutationRef::And) type = MutationRef::AndV2;
		else if (type == MutationRef::Min) type = MutationRef::MinV2;
	}
	Arena& arena = request.arena;
	const KeyRangeRef single = copyKeyAndSuccessor(arena, key);
	const ValueRef copied(arena, operand);
	request.transaction.mutations.emplace_back(arena, type, single.begin, copied);
	writeCost += getWriteOperationCost(uint64_t(key.size()));
	if (addConflictRange && type != MutationRef::SetVersionstampedKey)
		request.transaction.writeConflictRanges.push_back(arena, single);
	CODE_PROBE(true, "NativeAPI atomic operation");
}

void WriteBuffer::clear(KeyRangeRef range, AddConflictRange addConflictRange) {
	const KeyRangeRef cut(cutBound(range.begin), cutBound(range.end));
	if (cut.empty()) return;
	Arena& arena = request.arena;
	const KeyRangeRef copied(arena, cut);
	request.transaction.mutations.emplace_back(arena, MutationRef::ClearRange, copied.begin, copied.end);
	writeCost += uint64_t(CLIENT_KNOBS->TAG_THROTTLING_PAGE_SIZE);
	if (addConflictRange) request.transaction.writeConflictRanges.push_back(arena, copied);
}

void WriteBuffer::clear(KeyRef key, AddConflictRange addConflictRange) {
	if (key.size() > clearKeySizeLimit(key)) return;
	Arena& arena = request.arena;
	const KeyRangeRef single = copyKeyAndSuccessor(arena, key);
	request.transaction.mutations.emplace_back(arena, MutationRef::ClearRange, single.begin, single.end);
	if (addConflictRange) request.transaction.writeConflictRanges.push_back(arena, single);
}

namespace {
void addConflictRange(CommitTransactionRequest& request, VectorRef<KeyRangeRef>& ranges, KeyRangeRef keys) {
	ASSERT(!keys.empty());
	const KeyRangeRef cut(cutBound(keys.begin), cutBound(keys.end));
	if (cut.empty()) return;
	ranges.push_back(request.arena, KeyRangeRef(request.arena, cut));
}
} // namespace

void WriteBuffer::addReadConflictRange(KeyRangeRef range) {
	addConflictRange(request, request.transaction.readConflictRanges, range);
}

void WriteBuffer::addWriteConflictRange(KeyRangeRef range) {
	addConflictRange(request, request.transaction.writeConflictRanges, range);
}

Key selfConflictKey(UID id) {
	uint8_t bytes[21] = { 0xff, '/', 'S', 'C', '/' };
	for (int i = 0; i < 8; ++i) {
		bytes[5 + i] = uint8_t(id.first() >> (8 * i));
		bytes[13 + i] = uint8_t(id.second() >> (8 * i));
	}
	return Key(KeyRef(bytes, 21));
}

void WriteBuffer::addSelfConflictRange(UID id) {
	const KeyRangeRef single = copyKeyAndSuccessor(request.arena, selfConflictKey(id));
	request.transaction.readConflictRanges.push_back(request.arena, single);
	request.transaction.writeConflictRanges.push_back(request.arena, single);
}

Optional<KeyRangeRef> firstIntersection(VectorRef<KeyRangeRef>& lhs, VectorRef<KeyRangeRef>& rhs) {
	if (lhs.empty() || rhs.empty()) return {};
	auto byBegin = [](const KeyRangeRef& a, const KeyRangeRef& b) { return a.begin < b.begin; };
	std::sort(lhs.begin(), lhs.end(), byBegin);
	std::sort(rhs.begin(), rhs.end(), byBegin);
	int i = 0, j = 0;
	while (i < lhs.size() && j < rhs.size()) {
		if (lhs[i].end <= rhs[j].begin) ++i;
		else if (rhs[j].end <= lhs[i].begin) ++j;
		else
			return KeyRangeRef(std::max(lhs[i].begin, rhs[j].begin), std::min(lhs[i].end, rhs[j].end));
	}
	return {};
}
