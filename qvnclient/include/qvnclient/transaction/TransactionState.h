// TransactionState: everything one attempt of a transaction shares with the requests it sent. A
// request holds a reference to the state it was started with, so a request still running after
// the transaction was reset, moved or destroyed keeps reading its own attempt's state: a reset
// never edits a state, it makes the next one.
#pragma once

#include <cstdint>
#include <memory>

#include "flow/actor/Future.h"
#include "flow/memory/Standalone.h"
#include "flow/net/Network.h"
#include "flow/trace/Tracing.h"
#include "flow/util/Optional.h"
#include "flow/util/Reference.h"
#include "qvnclient/transaction/TransactionLogInfo.h"
#include "qvnclient/transaction/TransactionSettings.h"
#include "qvnclient/transaction/TransactionTenant.h"
#include "qvnclient/database/CoalescedKeyRangeMap.h"
#include "qvnclient/types/Version.h"

// What an attempt takes from its database when it is made.
struct TransactionDefaults {
	int apiVersion = 730;
	bool lockAware = false;
	TaskPriority taskID = TaskPriority::DefaultEndpoint;
	// Whether new traces of the database's transactions may be sampled.
	bool transactionTracingSample = false;
	// Whether the database keeps its read-version cache in a shared state object.
	bool hasSharedState = false;
};

class TransactionState : public ThreadUnsafeReferenceCounted<TransactionState> {
public:
	TransactionState(const TransactionDefaults& database, Optional<Reference<TransactionTenant>> tenant,
	                 SpanContext spanContext, Reference<TransactionLogInfo> trLogInfo);

	// The next attempt's state: the same database and tenant, fresh options (kept whole up to API
	// version 15), and the counters a transaction keeps across its attempts.
	Reference<TransactionState> cloneAndReset(SpanContext spanContext, Reference<TransactionLogInfo> newLogInfo) const;

	// The read version of a started attempt (internal_error before), or its error.
	Version readVersion() const;

	bool apiVersionAtLeast(int version) const { return database.apiVersion >= version; }

	TransactionDefaults database;
	Future<Version> readVersionFuture;
	Promise<Optional<Value>> metadataVersionPromise;
	Optional<Standalone<StringRef>> authorizationToken;
	Reference<TransactionLogInfo> trLogInfo;
	TransactionSettings options;
	Optional<StorageReadOptions> storageReadOptions;
	TaskPriority taskID;
	SpanContext spanContext;
	bool useProvisionalProxies = false;
	bool versionFromProxy = true;
	uint64_t writeCost = 0;
	double proxyThrottledSeconds = 0;
	bool skipApplyTenantPrefix = false;
	int32_t retryCount = 0;
	double startedAt = 0;
	Promise<Standalone<StringRef>> versionstampResult;
	Version commitVersion = invalidVersion;
	std::shared_ptr<CoalescedKeyRangeMap<Value>> conflictingKeyMap;
	bool autoIdempotency = false;
	Future<Void> startSignal;
	Optional<Reference<TransactionTenant>> tenant;
	bool tenantResolved;
};
