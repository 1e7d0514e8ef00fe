// Folding buffered operations: which combinations fold into one op and what they hold.
#include "qvnclient/ryw/WriteMap.h"

#include "flow/actor/Assert.h"
#include "flow/actor/Error.h"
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
