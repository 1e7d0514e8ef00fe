// The write map's segments and writes, and the folding of buffered operations: which
// combinations fold into one op and what they hold.
#include "qvnclient/ryw/WriteMap.h"

#include <vector>

#include "flow/actor/Assert.h"
#include "flow/actor/Error.h"
#include "flow/metrics/CodeProbe.h"
#include "flow/trace/Trace.h"
#include "qvnclient/keys/SystemKeys.h"
#include "qvnclient/ryw/AtomicValueRules.h"

namespace {

using M = MutationRef;

bool isAtomic(uint8_t type) {
	switch (type) {
	case M::AddValue:
	case M::And:
	case M::Or:
	case M::Xor:
	case M::AppendIfFits:
	case M::Max:
	case M::Min:
	case M::SetVersionstampedKey:
	case M::SetVersionstampedValue:
	case M::ByteMin:
	case M::ByteMax:
	case M::MinV2:
	case M::AndV2:
	case M::CompareAndClear:
		return true;
	default:
		return false;
	}
}

// Operations whose result depends on the operand's width are not folded across widths.
bool widthSensitive(uint8_t type) {
	switch (type) {
	case M::AddValue:
	case M::Or:
	case M::Xor:
	case M::Max:
	case M::Min:
	case M::SetVersionstampedKey:
	case M::SetVersionstampedValue:
	case M::MinV2:
		return true;
	default:
		return false;
	}
}

bool acceptsOver(uint8_t existingType, uint8_t newType) {
	return existingType == newType || existingType == M::SetValue;
}

} // namespace

bool OpStack::isDependent() const {
	if (empty_) return false;
	switch (first.type) {
	case M::SetValue:
	case M::ClearRange:
	case M::SetVersionstampedKey:
	case M::SetVersionstampedValue:
		return false;
	default:
		return true;
	}
}

bool OpStack::operator==(const OpStack& other) const {
	if (size() != other.size()) return false;
	for (int i = 0; i < size(); ++i)
		if (!(at(i) == other.at(i))) return false;
	return true;
}

BufferedOp WriteMap::mergeOps(const BufferedOp& existing, const BufferedOp& newEntry, Arena& arena) {
	ASSERT(newEntry.value.present());
	const StringRef p = newEntry.value.get();
	const Optional<StringRef>& e = existing.value;
	switch (newEntry.type) {
	case M::SetValue:
	case M::SetVersionstampedValue:
		return newEntry;
	case M::AddValue:
	case M::And:
	case M::Or:
	case M::Xor:
	case M::AppendIfFits:
	case M::Max:
	case M::Min:
	case M::ByteMin:
	case M::ByteMax:
	case M::MinV2:
	case M::AndV2: {
		if (!acceptsOver(existing.type, newEntry.type)) throw operation_failed();
		switch (newEntry.type) {
		case M::AddValue: return BufferedOp(doAddValue(e, p, arena), existing.type);
		case M::And: return BufferedOp(doAnd(e, p, arena), existing.type);
		case M::Or: return BufferedOp(doOr(e, p, arena), existing.type);
		case M::Xor: return BufferedOp(doXor(e, p, arena), existing.type);
		case M::AppendIfFits: return BufferedOp(doAppendIfFits(e, p, arena), existing.type);
		case M::Max: return BufferedOp(doMax(e, p, arena), existing.type);
		case M::Min: return BufferedOp(doMin(e, p, arena), existing.type);
		case M::ByteMin: return BufferedOp(doByteMin(e, p), existing.type);
		case M::ByteMax: return BufferedOp(doByteMax(e, p), existing.type);
		case M::MinV2: return BufferedOp(e.present() ? doMin(e, p, arena) : p, existing.type);
		default: return BufferedOp(e.present() ? doAnd(e, p, arena) : p, existing.type);
		}
	}
	case M::CompareAndClear: {
		if (existing.type != M::SetValue) throw operation_failed();
		if (doCompareAndClear(e, p).present()) return existing;
		return BufferedOp(Optional<StringRef>(), M::SetValue);
	}
	default:
		throw operation_failed();
	}
}

void WriteMap::pushOp(OpStack& stack, const BufferedOp& op, Arena& arena) {
	ASSERT(!stack.empty());
	const BufferedOp& top = stack.top();
	if (top.type == op.type && op.type != M::CompareAndClear) {
		if (widthSensitive(op.type) && top.value.present()) {
			ASSERT(op.value.present());
			if (top.value.get().size() != op.value.get().size()) {
				stack.push(op);
				return;
			}
		}
		stack.replaceTop(mergeOps(top, op, arena));
		return;
	}
	if (isAtomic(top.type) && isAtomic(op.type)) stack.push(op);
	else stack.replaceTop(mergeOps(top, op, arena));
}

BufferedOp WriteMap::resolveOps(const OpStack& stack, const Optional<StringRef>& value, Arena& arena) {
	if (stack.size() == 1 && !stack.isDependent()) return stack.top();
	BufferedOp result(value, M::SetValue);
	for (int i = 0; i < stack.size(); ++i) result = mergeOps(result, stack.at(i), arena);
	return result;
}

// ---- Iterator ----

void WriteMap::iterator::seek(const StringRef& key) {
	if (key == allKeys.end) {
		VersionedTree::last(root, ver, path);
	} else {
		VersionedTree::upperBound(root, ver, PaddedKeyRef(key), path);
	}
	endDepth = path.size();
	beginDepth = VersionedTree::previous(ver, path);
	onRange = item().stack.empty() || item().key != key;
}

WriteMap::iterator& WriteMap::iterator::operator++() {
	if (!onRange && nextItem().key != PaddedKeyRef(item().key, 1)) {
		onRange = true;
		return *this;
	}
	path.resize(endDepth);
	beginDepth = endDepth;
	endDepth = VersionedTree::next(ver, path);
	onRange = item().stack.empty();
	return *this;
}

WriteMap::iterator& WriteMap::iterator::operator--() {
	if (onRange && !item().stack.empty()) {
		onRange = false;
		return *this;
	}
	path.resize(beginDepth);
	endDepth = beginDepth;
	beginDepth = VersionedTree::previous(ver, path);
	onRange = !(!item().stack.empty() && nextItem().key == PaddedKeyRef(item().key, 1));
	return *this;
}

SegmentKind WriteMap::iterator::type() const {
	if (onRange) return item().range_cleared ? ClearedRange : UnmodifiedRange;
	return item().stack.isDependent() ? DependentOp : IndependentOp;
}

bool WriteMap::iterator::is_independent() const {
	ASSERT(is_operation());
	return item().range_cleared || !item().stack.isDependent();
}

PaddedKeyRef WriteMap::iterator::beginKey() const {
	return PaddedKeyRef(item().key, onRange && !item().stack.empty() ? 1 : 0);
}

PaddedKeyRef WriteMap::iterator::endKey() const {
	return onRange ? PaddedKeyRef(nextItem().key) : PaddedKeyRef(item().key, 1);
}

const OpStack& WriteMap::iterator::op() const {
	ASSERT(is_operation());
	return item().stack;
}

// ---- The map ----

WriteMap::WriteMap(Arena* arena) : arena(arena) {
	const StringRef afterSpecial = "\xff\xff\x00"_sr;
	for (StringRef key : { allKeys.begin, allKeys.end, afterSpecial })
		VersionedTree::insert(root, version, WriteMapItem(key, OpStack(), false, false, false, false, false));
}

WriteMap& WriteMap::operator=(WriteMap&& other) noexcept {
	if (this == &other) return *this;
	arena = other.arena;
	empty_ = other.empty_;
	root = std::move(other.root);
	version = other.version;
	scratch = std::move(other.scratch);
	other.scratch.release();
	return *this;
}

namespace {

bool isVersionstamped(uint8_t type) {
	return type == MutationRef::SetVersionstampedKey || type == MutationRef::SetVersionstampedValue;
}

} // namespace

void WriteMap::recordWrite(const StringRef& key, uint8_t type, const StringRef& param, bool addConflict) {
	empty_ = false;
	rebindScratch();
	scratch.seek(key);
	const WriteMapItem& item = scratch.item();
	const bool isCleared = item.range_cleared;
	const bool followingConflict = item.range_conflict;
	const bool isConflict = addConflict || scratch.is_conflict_range();
	const bool followingUnreadable = item.range_unreadable;
	const bool isUnreadable = scratch.is_unreadable() || isVersionstamped(type);
	const bool isDependent = type != MutationRef::SetValue && !isVersionstamped(type);
	const BufferedOp written(param, type);

	WriteMapItem replacement;
	if (item.key != key) {
		// A new key inside a range: the keys after it keep the range's state.
		if (scratch.is_cleared_range() && isDependent) {
			OpStack stack(BufferedOp(Optional<StringRef>(), MutationRef::SetValue));
			pushOp(stack, written, *arena);
			replacement = WriteMapItem(key, std::move(stack), true, followingConflict, isConflict, followingUnreadable,
			                           isUnreadable);
		} else {
			replacement = WriteMapItem(key, OpStack(written), isCleared, followingConflict, isConflict,
			                           followingUnreadable, isUnreadable);
		}
	} else if (!scratch.is_unreadable() && (type == MutationRef::SetValue || type == MutationRef::SetVersionstampedValue)) {
		replacement = WriteMapItem(key, OpStack(written), isCleared, followingConflict, isConflict, followingUnreadable,
		                           isUnreadable);
	} else {
		replacement = item;
		replacement.key_conflict = isConflict;
		replacement.key_unreadable = isUnreadable;
		OpStack& stack = replacement.stack;
		if (stack.empty() && scratch.is_cleared_range() && isDependent) {
			stack.push(BufferedOp(Optional<StringRef>(), MutationRef::SetValue));
			pushOp(stack, written, *arena);
		} else if (!isUnreadable && !stack.empty()) {
			pushOp(stack, written, *arena);
		} else {
			stack.push(written);
		}
	}
	scratch.release();
	VersionedTree::insert(root, version, replacement);
}

void WriteMap::clear(const KeyRangeRef& keys, bool addConflict) {
	if (!addConflict) {
		clearNoConflict(keys);
		return;
	}
	rangeWrite(keys, RangeWrite::Clear);
}

void WriteMap::clearNoConflict(const KeyRangeRef& keys) {
	rangeWrite(keys, RangeWrite::ClearNoConflict);
}

void WriteMap::addUnmodifiedAndUnreadableRange(const KeyRangeRef& keys) {
	rangeWrite(keys, RangeWrite::Unreadable);
}

// The common frame of the range writes: decide from the segment at the begin whether an item must
// start the range, find the segment holding the end, remove everything inside and put back the
// boundary items.
void WriteMap::rangeWrite(const KeyRangeRef& keys, RangeWrite kind) {
	if (keys.begin >= keys.end) return;
	if (kind != RangeWrite::Unreadable) empty_ = false;
	const PaddedKeyRef e(keys.end);
	rebindScratch();
	iterator& it = scratch;
	it.seek(keys.begin);

	bool insertBegin = false;
	WriteMapItem beginItem;
	bool lastConflicted = false, conflicted = false;
	std::vector<PaddedKeyRef> boundaries;
	switch (kind) {
	case RangeWrite::Clear:
		insertBegin = !(it.is_cleared_range() && it.is_conflict_range() && !it.is_unreadable());
		beginItem = WriteMapItem(keys.begin, OpStack(), true, true, true, false, false);
		break;
	case RangeWrite::Unreadable:
		insertBegin = !it.is_unmodified_range() || it.is_conflict_range() || !it.is_unreadable();
		beginItem = WriteMapItem(keys.begin, OpStack(), false, false, false, true, true);
		break;
	case RangeWrite::ClearNoConflict:
		insertBegin = !it.is_cleared_range() || it.is_unreadable();
		lastConflicted = it.is_conflict_range();
		conflicted = insertBegin ? lastConflicted : !lastConflicted;
		if (insertBegin) boundaries.push_back(PaddedKeyRef(keys.begin));
		break;
	}

	if (kind == RangeWrite::ClearNoConflict) {
		while (it.endKey() < e) {
			++it;
			if (it.is_conflict_range() != lastConflicted) {
				boundaries.push_back(it.beginKey());
				lastConflicted = it.is_conflict_range();
			}
		}
		if (it.endKey() == e) ++it;
		ASSERT(it.beginKey() <= e && e < it.endKey());
	} else {
		int c = it.endKey().compare(e);
		if (c == 0) ++it;
		else if (c < 0) it.seek(keys.end);
	}

	// The segment E holding the end.
	const bool beginsAtEnd = it.beginKey() == e;
	const bool startsAtItemAtEnd = beginsAtEnd && it.startsAtItem();
	const bool endCleared = it.is_cleared_range(), endConflict = it.is_conflict_range();
	const bool endUnreadable = it.is_unreadable();
	bool insertEnd = false;
	int x = 0;
	switch (kind) {
	case RangeWrite::Clear:
		insertEnd = (it.is_unmodified_range() || !endConflict || endUnreadable) && !startsAtItemAtEnd;
		x = endCleared && beginsAtEnd && endConflict && !endUnreadable;
		break;
	case RangeWrite::Unreadable:
		insertEnd = (endCleared || endConflict || !endUnreadable) && !startsAtItemAtEnd;
		x = it.is_unmodified_range() && beginsAtEnd && !endConflict && endUnreadable;
		break;
	case RangeWrite::ClearNoConflict:
		if (it.is_unmodified_range() || endUnreadable) {
			insertEnd = !startsAtItemAtEnd;
		} else {
			// A cleared readable range or a readable operation: only the range after an operation
			// whose key alone is a conflict starts a different conflict state at the end.
			insertEnd = it.is_cleared_range() && beginsAtEnd && !it.item().stack.empty() && it.item().key_conflict &&
			            !it.item().range_conflict;
		}
		CODE_PROBE(it.is_conflict_range() != lastConflicted, "not last conflicted");
		x = endCleared && beginsAtEnd && endConflict == lastConflicted && !endUnreadable;
		break;
	}

	scratch.release();
	VersionedTree::removeRange(root, version, PaddedKeyRef(keys.begin, insertBegin ? 0 : 1), PaddedKeyRef(keys.end, x));
	if (kind == RangeWrite::ClearNoConflict) {
		for (const PaddedKeyRef& boundary : boundaries) {
			VersionedTree::insert(root, version,
			                      WriteMapItem(boundary.toArenaOrRef(*arena), OpStack(), true, conflicted, conflicted,
			                                   false, false));
			conflicted = !conflicted;
		}
		ASSERT(conflicted != lastConflicted);
	} else if (insertBegin) {
		VersionedTree::insert(root, version, beginItem);
	}
	if (insertEnd) {
		VersionedTree::insert(root, version,
		                      WriteMapItem(keys.end, OpStack(), endCleared, endConflict, endConflict, endUnreadable,
		                                   endUnreadable));
	}
}

void WriteMap::addConflictRange(const KeyRangeRef& keys) {
	empty_ = false;
	const PaddedKeyRef e(keys.end);
	rebindScratch();
	iterator& it = scratch;
	it.seek(keys.begin);
	std::vector<StringRef> removals;
	std::vector<WriteMapItem> inserts;
	auto bothConflicts = [](const WriteMapItem& item) { return item.range_conflict && item.key_conflict; };

	const WriteMapItem& first = it.item();
	if (!bothConflicts(first)) {
		if (it.startsAtItem() && first.key == keys.begin) removals.push_back(keys.begin);
		inserts.emplace_back(keys.begin, it.onRange ? OpStack() : first.stack, first.range_cleared, true, true,
		                     first.range_unreadable, first.key_unreadable);
	}
	while (it.endKey() < e) {
		++it;
		const WriteMapItem& item = it.item();
		if ((it.onRange && !item.stack.empty()) || bothConflicts(item)) continue;
		removals.push_back(item.key);
		inserts.emplace_back(item.key, item.stack, item.range_cleared, true, true, item.range_unreadable,
		                     item.key_unreadable);
	}
	ASSERT(it.beginKey() != e);
	const WriteMapItem& last = it.item();
	if (!bothConflicts(last)) {
		const bool lastCleared = last.range_cleared, lastUnreadable = last.range_unreadable;
		++it;
		// The keys from the end on keep their state. A segment that begins at the end without an
		// item of its own there is the range after an operation just marked, so it needs one too.
		if (!(it.beginKey() == e && it.startsAtItem()))
			inserts.emplace_back(keys.end, OpStack(), lastCleared, false, false, lastUnreadable, lastUnreadable);
	}
	scratch.release();
	for (const StringRef& key : removals) VersionedTree::remove(root, version, PaddedKeyRef(key));
	for (const WriteMapItem& item : inserts) VersionedTree::insert(root, version, item);
}

void WriteMap::traceContents() {
	iterator it(this);
	it.seek(allKeys.begin);
	while (it.beginKey() < PaddedKeyRef(allKeys.end)) {
		TraceEvent("WriteMapDump")
		    .detail("Begin", it.beginKey().toString())
		    .detail("End", it.endKey().toString())
		    .detail("Cleared", it.is_cleared_range())
		    .detail("Conflicted", it.is_conflict_range())
		    .detail("Operation", it.is_operation())
		    .detail("Unmodified", it.is_unmodified_range())
		    .detail("Independent", it.is_operation() && it.is_independent())
		    .detail("StackSize", it.is_operation() ? it.op().size() : 0);
		++it;
	}
}
