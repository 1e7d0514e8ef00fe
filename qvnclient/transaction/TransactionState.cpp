// The state of one transaction attempt and how the next one is made from it.
#include "qvnclient/transaction/TransactionState.h"

#include "flow/actor/Actor.h"
#include "flow/actor/Assert.h"
#include "flow/net/Network.h"

TransactionState::TransactionState(const TransactionDefaults& database, Optional<Reference<TransactionTenant>> tenant,
                                   SpanContext spanContext, Reference<TransactionLogInfo> trLogInfo)
  : database(database), trLogInfo(std::move(trLogInfo)),
    options(TransactionSettings::fromDatabase(database.lockAware, database.apiVersion)), taskID(database.taskID),
    spanContext(spanContext), tenant(std::move(tenant)), tenantResolved(this->tenant.present()) {}

Reference<TransactionState> TransactionState::cloneAndReset(SpanContext newSpanContext,
                                                            Reference<TransactionLogInfo> newLogInfo) const {
	Reference<TransactionState> next(new TransactionState(database, tenant, newSpanContext, std::move(newLogInfo)));
	// Old API versions kept options across retries.
	if (!apiVersionAtLeast(16)) next->options = options;
	next->retryCount = retryCount;
	next->startedAt = startedAt;
	next->commitVersion = commitVersion;
	next->conflictingKeyMap = conflictingKeyMap;
	next->tenantResolved = tenantResolved;
	return next;
}

Version TransactionState::readVersion() const {
	ASSERT(readVersionFuture.isValid() && readVersionFuture.isReady());
	return readVersionFuture.get();
}

Future<Version> TransactionState::getReadVersion(uint32_t flags) {
	ASSERT(!readVersionFuture.isValid());
	if (!database.requestReadVersion) throw client_invalid_operation();
	return database.requestReadVersion(Reference<TransactionState>::addRef(this), flags);
}

namespace {

// Waits for the read version, then for the tenant's id; ends with the first error met.
Future<Void> startTransaction(Reference<TransactionState> state) {
	co_await state->readVersionFuture;
	if (state->tenant.present()) co_await state->tenant.get()->idFuture;
	co_return Void();
}

} // namespace

Future<Void> TransactionState::ensureStarted(uint32_t flags) {
	if (startSignal.isValid()) return startSignal;
	if (!readVersionFuture.isValid()) readVersionFuture = getReadVersion(flags);
	if (!readVersionFuture.isReady() || (tenant.present() && !tenant.get()->idFuture.isReady()))
		startSignal = startTransaction(Reference<TransactionState>::addRef(this));
	else
		startSignal = Void();
	return startSignal;
}
