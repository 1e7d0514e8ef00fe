// The read-your-writes layer over the client's native Transaction.
#include "qvnclient/ryw/ReadYourWritesNative.h"

#include "flow/actor/Actor.h"
#include "flow/actor/Choose.h"

Future<Void> registeredWatchOutcome(Reference<KeyWatch> watch) {
	auto r = co_await choose(watch->changed.getFuture(), watch->armed.getFuture());
	if (r.index() == 1) co_await watch->serverWatch;
	co_return Void();
}

NativeTransactionAccess::NativeTransactionAccess(const TransactionDefaults& database,
                                                 Optional<Reference<TransactionTenant>> tenant)
    : tr(database, tenant) {}

Future<Version> NativeTransactionAccess::getReadVersion() {
	if (tr.trState->readVersionFuture.isValid()) return tr.trState->readVersionFuture;
	return unsupported_operation();
}

Optional<Version> NativeTransactionAccess::readVersionIfReady() {
	const Future<Version>& f = tr.trState->readVersionFuture;
	if (f.isValid() && f.isReady() && !f.isError()) return f.get();
	return {};
}

Future<Optional<Value>> NativeTransactionAccess::get(Key, Snapshot) {
	return unsupported_operation();
}

Future<Key> NativeTransactionAccess::getKey(KeySelector, Snapshot) {
	return unsupported_operation();
}

Future<RangeResult> NativeTransactionAccess::getRange(KeySelector, KeySelector, GetRangeLimits, Snapshot, Reverse) {
	return unsupported_operation();
}

Future<Void> NativeTransactionAccess::commit() {
	return unsupported_operation();
}

Future<Standalone<StringRef>> NativeTransactionAccess::getVersionstamp() {
	if (tr.committing.isValid()) return transaction_invalid_version();
	return tr.trState->versionstampResult.getFuture();
}

Future<Void> NativeTransactionAccess::watch(Reference<KeyWatch> watch) {
	tr.watches.push_back(watch);
	return registeredWatchOutcome(watch);
}
