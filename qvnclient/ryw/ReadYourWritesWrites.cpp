// Writes of the read-your-writes transaction: sets, atomic operations and clears buffered in the
// write map (or handed straight to the native transaction with read-your-writes off), conflict
// ranges, the size estimate, the replay into the native transaction, and the watches that the
// transaction's own writes fire.
#include "qvnclient/ryw/ReadYourWritesTransaction.h"

#include "qvnclient/knobs/KnobCollections.h"
#include "qvnclient/ryw/BufferedOp.h"
#include "qvnclient/ryw/ReadYourWritesImpl.h"
#include "qvnclient/transaction/TransactionWrites.h"

namespace {

const KeyRef metadataVersionKey = "\xff/metadataVersion"_sr;
const KeyRef metadataVersionKeyEnd = "\xff/metadataVersion\x00"_sr;
const KeyRef specialKeysBegin = "\xff\xff"_sr;

constexpr uint32_t atomicTypeMask = 0x1FF3C4;

bool isAtomicType(uint32_t type) {
	return type <= 23 && ((atomicTypeMask >> type) & 1);
}

// A range end longer than any key may be is cut one byte past that length.
KeyRef cutRangeEnd(const KeyRef& key) {
	const int64_t limit = readKeySizeLimit(key);
	return int64_t(key.size()) > limit ? key.substr(0, int(limit + 1)) : key;
}

} // namespace

void ReadYourWritesTransaction::set(const KeyRef& key, const ValueRef& value) {
	if (key == metadataVersionKey) throw client_invalid_operation();
	const bool addConflict = !options.consumeNextWriteNoWriteConflictRange();
	if (guardCommitInFlight()) throw used_during_commit();
	if (key >= maxWritableKey()) throw key_outside_legal_range();
	sizeEstimate += int64_t(key.size()) + value.size() + 44 + (addConflict ? 2 * int64_t(key.size()) + 25 : 0);
	if (options.readYourWritesDisabled) {
		tr->set(key, value, AddConflictRange(addConflict));
		return;
	}
	if (int64_t(key.size()) > writeKeySizeLimit(key, false)) throw key_too_large();
	if (int64_t(value.size()) > CLIENT_KNOBS->VALUE_SIZE_LIMIT) throw value_too_large();
	const KeyRef k(arena, key);
	const ValueRef v(arena, value);
	writes.recordWrite(k, MutationRef::SetValue, v, addConflict);
	triggerWatches(KeyRangeRef(k, keyAfter(k, arena)), v, true);
}

void ReadYourWritesTransaction::atomicOp(const KeyRef& key, const ValueRef& operand, uint32_t type) {
	const bool addConflict = !options.consumeNextWriteNoWriteConflictRange();
	if (guardCommitInFlight()) throw used_during_commit();
	if (key == metadataVersionKey) {
		if (type != MutationRef::SetVersionstampedValue || operand != StringRef(std::string(14, '\0')))
			throw client_invalid_operation();
	} else {
		if (key >= maxWritableKey()) throw key_outside_legal_range();
		if (type > 23) throw invalid_mutation_type();
	}
	if (!isAtomicType(type)) throw invalid_mutation_type();
	if (int64_t(key.size()) > writeKeySizeLimit(key, false)) throw key_too_large();
	if (int64_t(operand.size()) > CLIENT_KNOBS->VALUE_SIZE_LIMIT) throw value_too_large();
	if (tr->hasApiVersion(510)) {
		if (type == MutationRef::Min)
			type = MutationRef::MinV2;
		else if (type == MutationRef::And)
			type = MutationRef::AndV2;
	}
	// Below 520 the versionstamp position is implied: the stored forms carry zero position bytes.
	KeyRef storedKey;
	ValueRef storedOperand;
	if (type == MutationRef::SetVersionstampedKey && !tr->hasApiVersion(520))
		storedKey = key.withSuffix("\x00\x00"_sr, arena);
	else
		storedKey = KeyRef(arena, key);
	if (type == MutationRef::SetVersionstampedValue && !tr->hasApiVersion(520))
		storedOperand = operand.withSuffix("\x00\x00\x00\x00"_sr, arena);
	else
		storedOperand = ValueRef(arena, operand);
	bool conflict = addConflict;
	if (type == MutationRef::SetVersionstampedKey) conflict = false;
	if (type == MutationRef::SetVersionstampedValue) {
		if (storedOperand.size() < 4) throw client_invalid_operation();
		int32_t pos;
		memcpy(&pos, storedOperand.end() - 4, 4);
		if (pos < 0 || int64_t(pos) + 10 > int64_t(storedOperand.size()) - 4) throw client_invalid_operation();
	}
	sizeEstimate +=
	    int64_t(storedKey.size()) + storedOperand.size() + 44 + (addConflict ? 2 * int64_t(key.size()) + 25 : 0);
	if (options.readYourWritesDisabled) {
		tr->atomicOp(storedKey, storedOperand, MutationRef::Type(type), AddConflictRange(conflict));
		return;
	}
	writes.recordWrite(storedKey, uint8_t(type), storedOperand, conflict);
	triggerWatches(KeyRangeRef(storedKey, keyAfter(storedKey, arena)), {}, false);
}

void ReadYourWritesTransaction::clear(const KeyRangeRef& range) {
	const bool addConflict = !options.consumeNextWriteNoWriteConflictRange();
	if (guardCommitInFlight()) throw used_during_commit();
	if (range.begin > maxWritableKey() || range.end > maxWritableKey()) throw key_outside_legal_range();
	sizeEstimate += int64_t(range.begin.size()) + range.end.size() + 44 +
	                (addConflict ? int64_t(range.begin.size()) + range.end.size() + 24 : 0);
	if (options.readYourWritesDisabled) {
		tr->clear(range, AddConflictRange(addConflict));
		return;
	}
	const KeyRangeRef cut(cutRangeEnd(range.begin), cutRangeEnd(range.end));
	if (cut.empty()) return;
	const KeyRangeRef stored(arena, cut);
	writes.clear(stored, addConflict);
	triggerWatches(stored, {}, true);
}

void ReadYourWritesTransaction::clear(const KeyRef& key) {
	const bool addConflict = !options.consumeNextWriteNoWriteConflictRange();
	if (guardCommitInFlight()) throw used_during_commit();
	if (key >= maxWritableKey()) throw key_outside_legal_range();
	if (int64_t(key.size()) > readKeySizeLimit(key)) return;
	if (options.readYourWritesDisabled) {
		tr->clear(KeyRangeRef(key, keyAfter(key, arena)), AddConflictRange(addConflict));
		return;
	}
	const KeyRangeRef stored(KeyRef(arena, key), keyAfter(key, arena));
	sizeEstimate += (2 * int64_t(key.size()) + 25) * (addConflict ? 2 : 1);
	writes.clear(stored, addConflict);
	triggerWatches(stored, {}, true);
}

void ReadYourWritesTransaction::addReadConflictRange(const KeyRangeRef& keys) {
	if (guardCommitInFlight()) throw used_during_commit();
	if (tr->hasApiVersion(300) && (keys.begin > maxReadableKey() || keys.end > maxReadableKey())) {
		if (!(keys.begin == metadataVersionKey && keys.end == metadataVersionKeyEnd)) throw key_outside_legal_range();
	}
	const KeyRangeRef cut(cutRangeEnd(keys.begin), cutRangeEnd(keys.end));
	if (cut.empty()) return;
	if (options.readYourWritesDisabled) {
		sizeEstimate += int64_t(cut.begin.size()) + cut.end.size() + 24;
		tr->addReadConflictRange(cut);
		return;
	}
	const KeyRangeRef stored(arena, cut);
	WriteMap::iterator it(&writes);
	recordReadConflict(stored, it);
}

void ReadYourWritesTransaction::addWriteConflictRange(const KeyRangeRef& keys) {
	if (guardCommitInFlight()) throw used_during_commit();
	if (tr->hasApiVersion(300) && (keys.begin > maxWritableKey() || keys.end > maxWritableKey()))
		throw key_outside_legal_range();
	const KeyRangeRef cut(cutRangeEnd(keys.begin), cutRangeEnd(keys.end));
	if (cut.empty()) return;
	sizeEstimate += int64_t(cut.begin.size()) + cut.end.size() + 24;
	if (options.readYourWritesDisabled) {
		tr->addWriteConflictRange(cut);
		return;
	}
	writes.addConflictRange(KeyRangeRef(arena, cut));
}

void ReadYourWritesTransaction::flushWritesToNative(const KeyRangeRef& range) {
	const PaddedKeyRef end(range.end);
	auto segmentRange = [&](const WriteMap::iterator& it) {
		const PaddedKeyRef b = it.beginKey(), e = it.endKey();
		const KeyRef begin = b > PaddedKeyRef(range.begin) ? b.toArenaOrRef(arena) : range.begin;
		const KeyRef stop = e < end ? e.toArenaOrRef(arena) : range.end;
		return KeyRangeRef(begin, std::max(begin, stop));
	};
	WriteMap::iterator it(&writes);
	for (it.seek(range.begin); it.beginKey() < end; ++it) {
		if (it.is_cleared_range()) {
			const KeyRangeRef r = segmentRange(it);
			if (!r.empty()) tr->clear(r, AddConflictRange::False);
		}
	}
	Optional<KeyRef> conflictBegin;
	KeyRef conflictEnd;
	for (it.seek(range.begin); it.beginKey() < end; ++it) {
		const KeyRangeRef r = segmentRange(it);
		if (it.is_conflict_range()) {
			if (!conflictBegin.present()) conflictBegin = r.begin;
			conflictEnd = r.end;
		} else if (conflictBegin.present()) {
			tr->addWriteConflictRange(KeyRangeRef(conflictBegin.get(), conflictEnd));
			conflictBegin.reset();
		}
		if (!it.is_operation()) continue;
		const OpStack& ops = it.op();
		for (int i = 0; i < ops.size(); ++i) {
			const BufferedOp& op = ops.at(i);
			if (op.type == MutationRef::SetValue) {
				if (op.value.present())
					tr->set(r.begin, op.value.get(), AddConflictRange::False);
				else
					tr->clear(KeyRangeRef(r.begin, keyAfter(r.begin, arena)), AddConflictRange::False);
			} else if (isAtomicType(op.type)) {
				tr->atomicOp(r.begin, op.value.present() ? op.value.get() : StringRef(), MutationRef::Type(op.type),
				             AddConflictRange::False);
			}
		}
	}
	if (conflictBegin.present()) tr->addWriteConflictRange(KeyRangeRef(conflictBegin.get(), conflictEnd));
}

void ReadYourWritesTransaction::triggerWatches(const KeyRangeRef& range, Optional<ValueRef> value, bool valueKnown) {
	for (auto i = watchesByKey.lower_bound(Key(range.begin)); i != watchesByKey.end() && i->first < range.end;) {
		std::vector<Reference<RywWatch>> kept;
		for (const Reference<RywWatch>& w : i->second) {
			KeyWatch& record = *w->record;
			if (!record.changed.canBeSet()) continue;
			bool fire = !valueKnown;
			if (valueKnown) {
				const Optional<Value> written =
				    value.present() ? Optional<Value>(Value(value.get())) : Optional<Value>();
				if (w->hasValue && !(record.value == written))
					fire = true;
				else if (w->hasWrittenValue && !(w->writtenValue == written))
					fire = true;
				else {
					w->hasWrittenValue = true;
					w->writtenValue = written;
				}
			}
			if (fire)
				record.changed.send(Void());
			else
				kept.push_back(w);
		}
		if (kept.empty()) {
			i = watchesByKey.erase(i);
		} else {
			i->second = std::move(kept);
			++i;
		}
	}
}
