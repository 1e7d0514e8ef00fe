// The state of one transaction attempt and how the next one is made from it.
#include "qvnclient/transaction/TransactionState.h"

#include "flow/actor/Assert.h"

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
