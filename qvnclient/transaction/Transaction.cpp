// The native transaction: construction, attempts and resets, buffered writes, options and retry
// decisions.
#include "qvnclient/transaction/Transaction.h"

#include <cstring>

#include "flow/actor/DeterministicRandom.h"
#include "flow/actor/Error.h"
#include "flow/metrics/CodeProbe.h"
#include "flow/serialize/BinaryReader.h"
#include "flow/trace/Trace.h"
#include "flow/util/VersionOptions.h"
#include "qvnclient/knobs/KnobCollections.h"
#include "flow/knobs/FlowKnobs.h"
#include "flow/actor/GenericActors.h"
#include "qvnclient/keys/SystemKeys.h"
#include "qvnclient/transaction/CommitRequestRules.h"
#include "qvnclient/transaction/TenantAccess.h"
#include "qvnclient/transaction/RetryDecision.h"
#include "qvnclient/transaction/TransactionOptions.h"
#include "qvnclient/transaction/TransactionSpanContext.h"
#include "qvnclient/transaction/TransactionWrites.h"

namespace {

const Location transactionSpanLocation{ "Transaction"_sr };

// The client log record of a new attempt: sampled by the database once it keeps a client log.
Reference<TransactionLogInfo> createClientLogInfo() {
	return {};
}

} // namespace

Transaction::Transaction()
  : trState(new TransactionState(TransactionDefaults(), {}, deriveSpanContext(false, SpanContext()), {})),
    backoff(CLIENT_KNOBS->DEFAULT_BACKOFF) {
	trState->options = TransactionSettings();
}

Transaction::Transaction(const TransactionDefaults& database, Optional<Reference<TransactionTenant>> tenant)
  : trState(new TransactionState(database, std::move(tenant),
                                 deriveSpanContext(database.transactionTracingSample, SpanContext()),
                                 createClientLogInfo())),
    span(trState->spanContext, transactionSpanLocation), backoff(CLIENT_KNOBS->DEFAULT_BACKOFF),
    commitRequest(trState->spanContext) {}

Transaction& Transaction::operator=(Transaction&& other) {
	flushClientLog();
	if (this == &other) return *this;
	commitRequest = std::move(other.commitRequest);
	trState = std::move(other.trState);
	pendingConflictRanges = std::move(other.pendingConflictRanges);
	committing = std::move(other.committing);
	backoff = other.backoff;
	watches = other.watches;
	return *this;
}

Transaction::~Transaction() {
	flushClientLog();
	cancelUnarmedWatches();
}

void Transaction::cancelUnarmedWatches() {
	for (const Reference<KeyWatch>& watch : watches)
		if (watch->changed.canBeSet()) watch->changed.sendError(transaction_cancelled());
	watches.clear();
}

void Transaction::flushClientLog() {
	if (!trState || !trState->trLogInfo || !trState->trLogInfo->hasEvents || !trState->trLogInfo->events ||
	    trState->trLogInfo->events->getLength() == 0)
		return;
	ASSERT(trState->trLogInfo->flushed == false);
	// The database's client log takes the batch once it keeps one; until then nothing samples a
	// record that logs to the database.
	trState->trLogInfo->events.reset();
	trState->trLogInfo->flushed = true;
}

void Transaction::resetImpl(bool renewSpan) {
	flushClientLog();
	const SpanContext spanContext =
	    renewSpan ? deriveSpanContext(trState->database.transactionTracingSample, SpanContext()) : trState->spanContext;
	trState = trState->cloneAndReset(spanContext, createClientLogInfo());
	commitRequest = CommitTransactionRequest(trState->spanContext);
	pendingConflictRanges.clear();
	committing = Future<Void>();
	cancelUnarmedWatches();
}

void Transaction::reset() {
	resetImpl(false);
}

void Transaction::resetAndRenewSpan() {
	resetImpl(true);
	span = Span(trState->spanContext, transactionSpanLocation);
	backoff = CLIENT_KNOBS->DEFAULT_BACKOFF;
}

void Transaction::set(KeyRef key, ValueRef value, AddConflictRange addConflictRange) {
	WriteBuffer{ commitRequest, trState->writeCost }.set(key, value, trState->options.rawAccess, addConflictRange);
}

void Transaction::atomicOp(KeyRef key, ValueRef operand, MutationRef::Type type, AddConflictRange addConflictRange) {
	WriteBuffer{ commitRequest, trState->writeCost }.atomicOp(
	    key, operand, type, trState->database.apiVersion, trState->options.rawAccess, addConflictRange);
}

void Transaction::clear(KeyRangeRef range, AddConflictRange addConflictRange) {
	WriteBuffer{ commitRequest, trState->writeCost }.clear(range, addConflictRange);
}

void Transaction::clear(KeyRef key, AddConflictRange addConflictRange) {
	WriteBuffer{ commitRequest, trState->writeCost }.clear(key, addConflictRange);
}

void Transaction::addReadConflictRange(KeyRangeRef keys) {
	WriteBuffer{ commitRequest, trState->writeCost }.addReadConflictRange(keys);
}

void Transaction::addWriteConflictRange(KeyRangeRef keys) {
	WriteBuffer{ commitRequest, trState->writeCost }.addWriteConflictRange(keys);
}

void Transaction::addSelfConflictRange() {
	WriteBuffer{ commitRequest, trState->writeCost }.addSelfConflictRange(deterministicRandom()->randomUID());
}

void Transaction::setReadVersion(Version v) {
	trState->startedAt = g_network->now();
	if (trState->readVersionFuture.isValid()) throw read_version_already_set();
	if (v <= 0) throw version_invalid();
	trState->readVersionFuture = v;
	trState->versionFromProxy = false;
}

Optional<Version> Transaction::getCachedReadVersion() const {
	const Future<Version>& version = trState->readVersionFuture;
	if (version.isValid() && version.isReady() && !version.isError()) return version.get();
	return {};
}

Future<Standalone<StringRef>> Transaction::getVersionstamp() const {
	if (committing.isValid()) return transaction_invalid_version();
	return trState->versionstampResult.getFuture();
}

Optional<double> Transaction::tagThrottleDuration() const {
	// The database's tag throttles are consulted once the database keeps them.
	return {};
}

double Transaction::getBackoff(int errorCode) {
	Optional<double> throttledFor;
	if (errorCode == error_code_tag_throttled && !trState->options.tags.empty()) throttledFor = tagThrottleDuration();
	const BackoffStep step = backoffStep(backoff, trState->options.maxRetryDelay, errorCode, throttledFor,
	                                     deterministicRandom()->uniform01());
	backoff = step.nextBackoff;
	return step.delay;
}

Future<Void> Transaction::onError(Error e) {
	if (g_network->isSimulated()) {
		++trState->retryCount;
		if (trState->retryCount % 10 == 0)
			TraceEvent(SevWarnAlways, "TransactionTooManyRetries").error(e).detail("NumRetries", trState->retryCount);
	}
	switch (classifyRetry(e.code()).kind) {
	case RetryKind::Refuse:
		return client_invalid_operation();
	case RetryKind::PassOn:
		return e;
	case RetryKind::FixedDelay: {
		const double maxRetryDelay = trState->options.maxRetryDelay;
		reset();
		return delay(fixedRetryDelay(maxRetryDelay), trState->taskID);
	}
	case RetryKind::Backoff: {
		// Whether this throttled time should reach the next attempt is open; it stays with the
		// attempt that was throttled.
		if (e.code() == error_code_proxy_tag_throttled)
			trState->proxyThrottledSeconds += CLIENT_KNOBS->PROXY_MAX_TAG_THROTTLE_DURATION;
		const double wait = getBackoff(e.code());
		reset();
		return delay(wait, trState->taskID);
	}
	}
	return e;
}

namespace {

std::string tenantText(const TransactionState& state) {
	const Reference<TransactionTenant>& tenant = state.tenant.get();
	if (tenant->name.present()) return tenant->name.get().printable();
	return tenant->idFuture.isReady() && !tenant->idFuture.isError() ? std::to_string(tenant->idFuture.get()) : "";
}

} // namespace

void Transaction::traceBeingTraced() const {
	if (!trState->storageReadOptions.present() || !trState->storageReadOptions.get().debugId.present()) return;
	TraceEvent(SevInfo, "TransactionBeingTraced")
	    .detail("DebugTransactionID", trState->trLogInfo->identifier)
	    .detail("ServerTraceID", trState->storageReadOptions.get().debugId.get().toString());
}

void Transaction::setDebugTransactionIdentifier(Optional<StringRef> value) {
	const StringRef raw = validateOptionValuePresent(value);
	if (raw.size() < 1 || raw.size() > 100) throw invalid_option_value();
	const std::string id = raw.printable();
	if (trState->trLogInfo) {
		std::string& current = trState->trLogInfo->identifier;
		if (!current.empty() && current != id) {
			TraceEvent(SevWarn, "CannotChangeDebugTransactionIdentifier")
			    .detail("PreviousIdentifier", current)
			    .detail("NewIdentifier", raw);
			throw client_invalid_operation();
		}
		current = id;
	} else {
		trState->trLogInfo = Reference<TransactionLogInfo>(new TransactionLogInfo(TransactionLogInfo::DontLog));
		trState->trLogInfo->identifier = id;
		trState->trLogInfo->maxFieldLength = trState->options.logFieldLengthLimit;
	}
	traceBeingTraced();
}

void Transaction::setOption(QVNTransactionOptions::Option option, Optional<StringRef> value) {
	using O = QVNTransactionOptions;
	switch (option) {
	case O::INITIALIZE_NEW_DATABASE:
		validateOptionValueNotPresent(value);
		if (trState->readVersionFuture.isValid()) throw read_version_already_set();
		trState->readVersionFuture = Version(0);
		trState->options.causalWriteRisky = true;
		return;
	case O::ACCESS_SYSTEM_KEYS:
	case O::READ_SYSTEM_KEYS:
	case O::RAW_ACCESS:
		validateOptionValueNotPresent(value);
		if (trState->tenant.present()) {
			TraceEvent(SevWarn, "TenantTransactionRawAccess").error(invalid_option()).detail("Tenant", tenantText(*trState));
			throw invalid_option();
		}
		trState->options.rawAccess = true;
		return;
	case O::TRANSACTION_LOGGING_ENABLE:
		setDebugTransactionIdentifier(value);
		setOption(O::LOG_TRANSACTION);
		return;
	case O::DEBUG_TRANSACTION_IDENTIFIER:
		setDebugTransactionIdentifier(value);
		return;
	case O::LOG_TRANSACTION:
		validateOptionValueNotPresent(value);
		if (trState->trLogInfo && !trState->trLogInfo->identifier.empty()) {
			trState->trLogInfo->logTarget |= TransactionLogInfo::TraceLog;
			return;
		}
		TraceEvent(SevWarn, "DebugTransactionIdentifierNotSet")
		    .detail("Error", "Debug Transaction Identifier option must be set before logging the transaction");
		throw client_invalid_operation();
	case O::TRANSACTION_LOGGING_MAX_FIELD_LENGTH: {
		const int64_t length = extractIntOption(value, -1, INT32_MAX);
		if (length == 0) throw invalid_option_value();
		trState->options.logFieldLengthLimit = int32_t(length);
		if (trState->trLogInfo) trState->trLogInfo->maxFieldLength = int32_t(length);
		return;
	}
	case O::SERVER_REQUEST_TRACING:
		validateOptionValueNotPresent(value);
		storageReadOptionsFor(trState->storageReadOptions).debugId = deterministicRandom()->randomUID();
		if (trState->trLogInfo && !trState->trLogInfo->identifier.empty()) traceBeingTraced();
		return;
	case O::IDEMPOTENCY_ID: {
		const StringRef id = validateOptionValuePresent(value);
		if (id.size() < 16 || id.size() > 255) {
			TraceEvent(SevWarn, "IdempotencyIdInvalidSize")
			    .error(invalid_option())
			    .detail("IdempotencyId", id.printable())
			    .detail("Recommendation", "Use an idempotency id that's at least 16 bytes and less than 256 bytes");
			throw invalid_option();
		}
		commitRequest.idempotencyId = IdempotencyIdRef(StringRef(commitRequest.arena, id));
		trState->autoIdempotency = false;
		return;
	}
	case O::AUTOMATIC_IDEMPOTENCY:
		validateOptionValueNotPresent(value);
		if (!commitRequest.idempotencyId.valid()) {
			const UID id = deterministicRandom()->randomUID();
			uint8_t bytes[16];
			for (int i = 0; i < 8; ++i) {
				bytes[i] = uint8_t(id.first() >> (8 * i));
				bytes[8 + i] = uint8_t(id.second() >> (8 * i));
			}
			commitRequest.idempotencyId = IdempotencyIdRef(StringRef(commitRequest.arena, StringRef(bytes, 16)));
		}
		trState->autoIdempotency = true;
		return;
	case O::USE_PROVISIONAL_PROXIES:
		validateOptionValueNotPresent(value);
		if (trState->tenant.present()) {
			TraceEvent(SevWarn, "TenantTransactionUseProvisionalProxies")
			    .error(invalid_option())
			    .detail("Tenant", tenantText(*trState));
			throw invalid_option();
		}
		trState->options.readVersionFlags |= TransactionSettings::useProvisionalProxiesFlag;
		trState->useProvisionalProxies = true;
		return;
	case O::SPAN_PARENT: {
		const StringRef bytes = validateOptionValuePresent(value);
		if (bytes.size() != 33) throw invalid_option_value();
		CODE_PROBE(true, "Adding link in QVNTransactionOptions::SPAN_PARENT");
		const SpanContext parent = BinaryReader::fromStringRef<SpanContext>(bytes, IncludeVersion());
		span.parentContext = parent;
		span.context = SpanContext(parent.traceID, deterministicRandom()->rawUInt64(), parent.m_Flags);
		return;
	}
	case O::USE_GRV_CACHE:
		validateOptionValueNotPresent(value);
		if (trState->apiVersionAtLeast(720) && !trState->database.hasSharedState) throw invalid_option();
		if (trState->retryCount == 0) trState->options.useGrvCache = true;
		return;
	case O::AUTHORIZATION_TOKEN:
		if (value.present()) trState->authorizationToken = Standalone<StringRef>(value.get());
		else trState->authorizationToken.reset();
		return;
	default:
		applySettingsOption(trState->options, trState->storageReadOptions, option, value);
		return;
	}
}

ErrorOr<PreparedCommit> Transaction::prepareCommit() {
	CommitBodyRef& body = commitRequest.transaction;
	if (body.writeConflictRanges.empty() && body.mutations.empty()) {
		trState->retryCount = 0;
		trState->commitVersion = invalidVersion;
		trState->versionstampResult.sendError(no_commit_version());
		return PreparedCommit{};
	}
	try {
		const TransactionSettings& options = trState->options;
		if (options.readOnly) return transaction_read_only();
		if (!options.tags.empty()) commitRequest.tagSet = options.tags;

		size_t size = requestSize(body);
		if (int64_t(size) > FLOW_KNOBS->PACKET_WARNING) {
			TraceEvent(SevWarn, "LargeTransaction")
			    .suppressRepeatsFor(1.0)
			    .detail("Size", size)
			    .detail("NumMutations", body.mutations.size())
			    .detail("ReadConflictSize", rangesSize(body.readConflictRanges))
			    .detail("WriteConflictSize", rangesSize(body.writeConflictRanges))
			    .detail("DebugIdentifier", trState->trLogInfo ? trState->trLogInfo->identifier : std::string());
		}
		if (!trState->apiVersionAtLeast(300)) size = mutationsSize(body.mutations);
		if (int64_t(size) > options.sizeLimit) return transaction_too_large();

		PreparedCommit prepared;
		prepared.send = true;
		prepared.checkWrites = options.checkWritesEnabled && deterministicRandom()->uniform01() < 0.01;

		Arena& arena = commitRequest.arena;
		for (const Future<std::pair<Key, Key>>& range : pendingConflictRanges) {
			if (!range.isReady()) continue;
			const std::pair<Key, Key>& keys = range.get();
			if (keys.first < keys.second)
				body.readConflictRanges.push_back(arena, KeyRangeRef(arena, KeyRangeRef(keys.first, keys.second)));
		}
		if (commitRequest.idempotencyId.valid()) {
			const StringRef id = commitRequest.idempotencyId.toStringRef();
			const int length = 5 + id.size();
			auto* key = new (arena) uint8_t[length + 1];
			std::memcpy(key, "\xff/SC/", 5);
			std::memcpy(key + 5, id.begin(), size_t(id.size()));
			key[length] = 0;
			const KeyRangeRef single(KeyRef(key, length), KeyRef(key, length + 1));
			body.readConflictRanges.push_back(arena, single);
			body.writeConflictRanges.push_back(arena, single);
		}
		if (!options.causalWriteRisky && !firstIntersection(body.writeConflictRanges, body.readConflictRanges).present())
			addSelfConflictRange();
		if (prepared.checkWrites)
			for (const KeyRangeRef& range : body.writeConflictRanges)
				body.readConflictRanges.push_back(arena, range);
		if (options.debugDump) {
			const UID dumpID = nondeterministicRandom()->randomUID();
			TraceEvent("TransactionDump", dumpID).log();
			for (const MutationRef& m : body.mutations)
				TraceEvent("TransactionMutation", dumpID)
				    .detail("T", int(m.type))
				    .detail("P1", m.param1.printable())
				    .detail("P2", m.param2.printable());
		}
		if (options.lockAware) {
			commitRequest.flags |= 1;
			body.secondFlag = true;
		}
		if (options.firstInBatch) commitRequest.flags |= 2;
		if (options.bypassStorageQuota) commitRequest.flags |= 4;
		if (options.reportConflictingKeys) body.firstFlag = true;
		return prepared;
	} catch (...) {
		const Error e = currentError();
		TraceEvent("ClientCommitError").error(e);
		return e;
	}
}

Future<TenantInfo> Transaction::tenantInfoForKey(KeyRef key) const {
	if (!trState->tenant.present() || key == metadataVersionKey) return TenantInfo();
	Optional<Standalone<StringRef>> token = trState->authorizationToken;
	return map(trState->tenant.get()->idFuture, [token](const int64_t& id) { return makeTenantInfo(id, token); });
}

Future<Void> Transaction::watch(Reference<KeyWatch> watch) {
	const Reference<WatchMap>& map = trState->database.watchMap;
	ASSERT(map);
	map->beginWatch();
	watch->storageReadOptions = trState->storageReadOptions;
	watches.push_back(watch);
	Optional<UID> debugID;
	if (trState->storageReadOptions.present()) debugID = trState->storageReadOptions.get().debugId;
	return transactionWatch(watch, map, trState->database.watchConnection, tenantInfoForKey(watch->key),
	                        trState->options.autoThrottleTags, trState->spanContext, trState->taskID, debugID,
	                        trState->useProvisionalProxies);
}

void Transaction::armWatches() {
	try {
		const Future<Version> version =
		    trState->commitVersion > 0 ? Future<Version>(trState->commitVersion) : trState->readVersionFuture;
		Optional<UID> debugID;
		if (trState->storageReadOptions.present()) debugID = trState->storageReadOptions.get().debugId;
		TenantInfo tenant;
		if (trState->tenant.present()) tenant = makeTenantInfo(trState->tenant.get()->id(), trState->authorizationToken);
		ASSERT(!trState->tenant.present() || tenant.tenantId != TenantInfo::INVALID_TENANT);
		for (const Reference<KeyWatch>& watch : watches) {
			const TenantInfo watchTenant = watch->key == metadataVersionKey ? TenantInfo() : tenant;
			watch->serverWatch = watchValueMap(version, trState->database.watchMap, watchTenant, watch->key,
			                                   watch->value, trState->options.autoThrottleTags, trState->spanContext,
			                                   trState->taskID, debugID, trState->useProvisionalProxies);
			ASSERT(watch->armed.canBeSet());
			watch->armed.send(Void());
		}
		watches.clear();
	} catch (...) {
		// The commit has happened: a watch that cannot be armed is a fault, not the caller's.
		throw internal_error();
	}
}
