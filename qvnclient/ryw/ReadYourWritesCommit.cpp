// Commit and watches of the read-your-writes transaction: the commit waits for the reads still
// pending (watches register through them), replays the write map and the read conflict ranges
// into the native transaction and commits it; a watch fires on the transaction's own change of
// its key, or after a successful commit on the database's.
#include "qvnclient/ryw/ReadYourWritesTransaction.h"

#include "flow/actor/GenericActors.h"
#include "flow/actor/Quorum.h"
#include "qvnclient/ryw/ReadYourWritesImpl.h"
#include "qvnclient/transaction/TransactionWrites.h"

Future<Void> RYWImpl::commit(ReadYourWritesTransaction* ryw) {
	Optional<Error> failure;
	try {
		ryw->commitBegun = true;
		co_await raced(ryw->pendingReadsDone(), ryw->resetFuture());

		if (!ryw->options.readYourWritesDisabled) {
			ryw->flushWritesToNative(KeyRangeRef(""_sr, "\xff\xff"_sr));
			for (auto i = ryw->readConflictMap.begin(); !i.atMapEnd(); ++i) {
				if (i.value()) ryw->tr->addReadConflictRange(i.range());
			}
		} else if (Optional<Error> e = ryw->resetError(); e.present()) {
			throw e.get();
		}
		co_await raced(ryw->tr->commit(), ryw->resetFuture());
		if (!ryw->tr->hasApiVersion(410)) ryw->reset();
		co_return Void();
	} catch (...) {
		failure = currentError();
	}
	// Every wait above races the signal, which destruction fails first: the transaction is alive.
	if (!ryw->tr->hasApiVersion(410)) {
		ryw->commitBegun = false;
		if (ryw->resetSignal.canBeSet()) {
			ryw->tr->reset();
			ryw->resetLocalState();
		}
	}
	throw failure.get();
}

Future<Void> RYWImpl::printAfterCommit(ReadYourWritesTransaction* ryw, Future<Void> commit) {
	Optional<Error> failure;
	try {
		co_await commit;
	} catch (...) {
		failure = currentError();
	}
	// The commit races the reset signal, which destruction fails first: the transaction is alive.
	ryw->printDebugLines(failure);
	if (failure.present()) throw failure.get();
	co_return Void();
}

Future<Void> ReadYourWritesTransaction::commit() {
	Future<Void> result;
	if (guardCommitInFlight())
		result = used_during_commit();
	else if (Optional<Error> e = resetError(); e.present())
		result = e.get();
	else
		result = RYWImpl::commit(this);
	if (!queuedDebugLines.empty()) return RYWImpl::printAfterCommit(this, result);
	return result;
}

Future<Void> ReadYourWritesTransaction::pendingReadsDone() {
	std::vector<Future<Void>>& pending = pendingReads.futures;
	if (pending.empty()) return Void();
	if (pending.size() > 1) pending = {quorum(pending, int(pending.size()))};
	return pending[0];
}

Future<Standalone<StringRef>> ReadYourWritesTransaction::getVersionstamp() {
	if (guardCommitInFlight()) return used_during_commit();
	return RYWImpl::raced(tr->getVersionstamp(), resetFuture());
}

// ---- watches

namespace {

const KeyRef metadataVersionKey = "\xff/metadataVersion"_sr;

// The watch's read and registration; a commit waits for it as for a pending read.
Future<Void> watchFirstPhase(ReadYourWritesTransaction* ryw, Reference<RywWatch> w, Future<Optional<Value>> read,
                             Future<Void> signal, Promise<Future<Void>> registered) {
	Optional<Error> failure;
	try {
		Future<Void> changed = w->record->changed.getFuture();
		auto r = co_await choose(signal, success(read), changed);
		if (r.index() == 2) {
			registered.send(Future<Void>(Void()));
			co_return Void();
		}
		w->hasValue = true;
		w->record->value = read.get();
		if (w->hasWrittenValue && !(w->writtenValue == w->record->value)) {
			w->record->changed.send(Void());
			registered.send(Future<Void>(Void()));
			co_return Void();
		}
		Future<Void> outcome = RYWImpl::native(ryw).watch(w->record);
		registered.send(outcome);
		co_return Void();
	} catch (...) {
		failure = currentError();
	}
	if (failure->code() == error_code_operation_cancelled) throw failure.get();
	if (registered.canBeSet()) registered.sendError(failure.get());
	co_return Void();
}

Future<Void> watchOutcome(Future<Future<Void>> registered) {
	Future<Void> outcome = co_await registered;
	co_await outcome;
	co_return Void();
}

} // namespace

Future<Void> ReadYourWritesTransaction::watch(const Key& key) {
	if (guardCommitInFlight()) return used_during_commit();
	if (Optional<Error> e = resetError(); e.present()) return e.get();
	if (options.readYourWritesDisabled) return watches_disabled();
	if (key >= "\xff\xff"_sr) return key_outside_legal_range();
	if (key >= maxReadableKey() && key != metadataVersionKey && tr->hasApiVersion(300))
		return key_outside_legal_range();
	if (int64_t(key.size()) > writeKeySizeLimit(key, false)) return key_too_large();

	Reference<RywWatch> w(new RywWatch(Reference<KeyWatch>(new KeyWatch(key, {}))));
	watchesByKey[key].push_back(w);
	Promise<Future<Void>> registered;
	Future<Optional<Value>> read = get(key);
	// Held as a pending read, the registration goes on when the caller drops the watch.
	Future<Void> firstPhase = watchFirstPhase(this, w, read, resetFuture(), registered);
	recordPendingRead(firstPhase, firstPhase.isReady());
	return watchOutcome(registered.getFuture());
}
