// The native transaction by example: what a reset keeps and drops, watches ended with their
// attempt, the options that touch the attempt itself, and onError's outcomes.
#include "qvnclient/transaction/Transaction.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "flow/actor/ErrorCodeOf.h"
#include "flow/actor/UnitTest.h"
#include "flow/serialize/BinaryWriter.h"
#include "flow/util/VersionOptions.h"

namespace {

using O = QVNTransactionOptions;

Reference<TransactionTenant> tenantWithId(int64_t id) {
	return Reference<TransactionTenant>(new TransactionTenant(id));
}

Reference<KeyWatch> addWatch(Transaction& tr, const char* key) {
	Reference<KeyWatch> watch(new KeyWatch(Key(StringRef(std::string_view(key))), {}));
	tr.watches.push_back(watch);
	return watch;
}

} // namespace

TEST_CASE("/qvnclient/Transaction/resetKeepsAndDrops") {
	Transaction tr(TransactionDefaults{}, tenantWithId(5));
	tr.setOption(O::PRIORITY_BATCH);
	tr.setOption(O::READ_PRIORITY_LOW);
	tr.setOption(O::AUTHORIZATION_TOKEN, "token"_sr);
	tr.setReadVersion(100);
	tr.set("k"_sr, "v"_sr);
	tr.trState->commitVersion = 77;
	tr.trState->conflictingKeyMap = std::make_shared<CoalescedKeyRangeMap<Value>>();
	tr.backoff = 0.08;
	const double startedAt = tr.trState->startedAt;
	const Reference<TransactionState> first = tr.trState;
	const SpanContext spanContext = tr.trState->spanContext;

	tr.reset();
	tr.reset();
	const TransactionState& next = *tr.trState;
	ASSERT(tr.trState != first);
	ASSERT(next.startedAt == startedAt && next.commitVersion == 77 && next.tenantResolved);
	ASSERT(next.conflictingKeyMap == first->conflictingKeyMap && next.tenant.get() == first->tenant.get());
	ASSERT(next.options.priority == PriorityClass::Default && !next.storageReadOptions.present());
	ASSERT(!next.authorizationToken.present() && !next.readVersionFuture.isValid() && next.writeCost == 0);
	ASSERT(next.spanContext == spanContext && tr.backoff == 0.08);
	ASSERT(tr.commitRequest.transaction.mutations.size() == 0 && tr.commitRequest.spanContext == spanContext);
	// A request still holding the old attempt sees it unchanged.
	ASSERT(first->readVersion() == 100 && first->options.priority == PriorityClass::Batch && first->writeCost > 0);

	tr.resetAndRenewSpan();
	ASSERT(tr.backoff == 0.01 && !(tr.trState->spanContext == spanContext) && tr.span.context == tr.trState->spanContext);

	// Up to API version 15 the options outlive the attempt.
	TransactionDefaults old;
	old.apiVersion = 15;
	Transaction oldTr(old);
	oldTr.setOption(O::PRIORITY_BATCH);
	oldTr.reset();
	ASSERT(oldTr.trState->options.priority == PriorityClass::Batch);
	co_return Void();
}

TEST_CASE("/qvnclient/Transaction/watchesEndWithTheAttempt") {
	std::vector<Future<Void>> outcomes;
	{
		Transaction tr(TransactionDefaults{});
		Reference<KeyWatch> pending = addWatch(tr, "a");
		Reference<KeyWatch> fired = addWatch(tr, "b");
		fired->changed.send(Void());
		// Moving a transaction onto itself keeps its watches.
		Transaction& same = tr;
		tr = std::move(same);
		ASSERT_EQ(tr.watches.size(), size_t(2));
		tr.reset();
		ASSERT(tr.watches.empty());
		ASSERT(pending->changed.getFuture().isError() &&
		       pending->changed.getFuture().getError().code() == error_code_transaction_cancelled);
		ASSERT(fired->changed.getFuture().isReady() && !fired->changed.getFuture().isError());

		Reference<KeyWatch> atDestruction = addWatch(tr, "c");
		outcomes.push_back(atDestruction->changed.getFuture());
	}
	ASSERT(outcomes[0].isError() && outcomes[0].getError().code() == error_code_transaction_cancelled);
	co_return Void();
}

TEST_CASE("/qvnclient/Transaction/attemptOptions") {
	auto spanParent = [] {
		BinaryWriter writer(IncludeVersion());
		writer << SpanContext(UID(7, 8), 9, TraceFlags::sampled);
		return writer.toValue();
	};
	struct Row {
		const char* name;
		std::function<void(Transaction&)> body;
		int expected;
		std::function<bool(const Transaction&)> check;
	};
	auto opt = [](O::Option option, Optional<std::string> value = {}) {
		return [option, value](Transaction& tr) {
			Optional<StringRef> v;
			if (value.present()) v = StringRef(value.get());
			tr.setOption(option, v);
		};
	};
	auto both = [](std::function<void(Transaction&)> a, std::function<void(Transaction&)> b) {
		return [a, b](Transaction& tr) {
			a(tr);
			b(tr);
		};
	};
	const std::string id16(16, 'i'), id255(255, 'j'), id15(15, 'k');
	const std::vector<Row> rows = {
		{ "initialize", opt(O::INITIALIZE_NEW_DATABASE), 0,
		  [](const Transaction& tr) { return tr.trState->readVersion() == 0 && tr.trState->options.causalWriteRisky; } },
		{ "initialize twice", both(opt(O::INITIALIZE_NEW_DATABASE), opt(O::INITIALIZE_NEW_DATABASE)),
		  error_code_read_version_already_set, nullptr },
		{ "version then version", both([](Transaction& tr) { tr.setReadVersion(5); }, [](Transaction& tr) { tr.setReadVersion(6); }),
		  error_code_read_version_already_set, nullptr },
		{ "version 0", [](Transaction& tr) { tr.setReadVersion(0); }, error_code_version_invalid, nullptr },
		{ "version known", [](Transaction& tr) { tr.setReadVersion(9); }, 0,
		  [](const Transaction& tr) {
			  return tr.getCachedReadVersion() == Optional<Version>(9) && !tr.trState->versionFromProxy;
		  } },
		{ "raw access", opt(O::RAW_ACCESS), 0, [](const Transaction& tr) { return tr.trState->options.rawAccess; } },
		{ "identifier twice", both(opt(O::DEBUG_TRANSACTION_IDENTIFIER, std::string("abc")),
		                           opt(O::DEBUG_TRANSACTION_IDENTIFIER, std::string("abc"))),
		  0, [](const Transaction& tr) { return tr.trState->trLogInfo->identifier == "abc"; } },
		{ "identifier changed", both(opt(O::DEBUG_TRANSACTION_IDENTIFIER, std::string("abc")),
		                             opt(O::DEBUG_TRANSACTION_IDENTIFIER, std::string("abd"))),
		  error_code_client_invalid_operation, nullptr },
		{ "identifier too long", opt(O::DEBUG_TRANSACTION_IDENTIFIER, std::string(101, 'x')),
		  error_code_invalid_option_value, nullptr },
		{ "identifier printable", opt(O::DEBUG_TRANSACTION_IDENTIFIER, std::string("a\\\x01")), 0,
		  [](const Transaction& tr) {
			  return tr.trState->trLogInfo->identifier == "a\\\\\\x01" && tr.trState->trLogInfo->logTarget == 0;
		  } },
		{ "log without identifier", opt(O::LOG_TRANSACTION), error_code_client_invalid_operation, nullptr },
		{ "logging enable", opt(O::TRANSACTION_LOGGING_ENABLE, std::string("t")), 0,
		  [](const Transaction& tr) { return tr.trState->trLogInfo->logTarget == TransactionLogInfo::TraceLog; } },
		{ "field length 0", opt(O::TRANSACTION_LOGGING_MAX_FIELD_LENGTH, std::string(8, '\0')),
		  error_code_invalid_option_value, nullptr },
		{ "field length -1", opt(O::TRANSACTION_LOGGING_MAX_FIELD_LENGTH, std::string(8, '\xff')), 0,
		  [](const Transaction& tr) { return tr.trState->options.logFieldLengthLimit == -1; } },
		{ "server tracing", opt(O::SERVER_REQUEST_TRACING), 0,
		  [](const Transaction& tr) { return tr.trState->storageReadOptions.get().debugId.present(); } },
		{ "idempotency 15", opt(O::IDEMPOTENCY_ID, id15), error_code_invalid_option, nullptr },
		{ "idempotency 16", opt(O::IDEMPOTENCY_ID, id16), 0,
		  [id16](const Transaction& tr) { return tr.commitRequest.idempotencyId.toStringRef() == StringRef(id16); } },
		{ "idempotency 255", opt(O::IDEMPOTENCY_ID, id255), 0,
		  [id255](const Transaction& tr) { return tr.commitRequest.idempotencyId.toStringRef() == StringRef(id255); } },
		{ "idempotency 256", opt(O::IDEMPOTENCY_ID, std::string(256, 'x')), error_code_invalid_option, nullptr },
		{ "given id kept by automatic", both(opt(O::IDEMPOTENCY_ID, id16), opt(O::AUTOMATIC_IDEMPOTENCY)), 0,
		  [id16](const Transaction& tr) {
			  return tr.commitRequest.idempotencyId.toStringRef() == StringRef(id16) && tr.trState->autoIdempotency;
		  } },
		{ "automatic replaced by given", both(opt(O::AUTOMATIC_IDEMPOTENCY), opt(O::IDEMPOTENCY_ID, id255)), 0,
		  [id255](const Transaction& tr) {
			  return tr.commitRequest.idempotencyId.toStringRef() == StringRef(id255) && !tr.trState->autoIdempotency;
		  } },
		{ "automatic", opt(O::AUTOMATIC_IDEMPOTENCY), 0,
		  [](const Transaction& tr) { return tr.commitRequest.idempotencyId.size() == 16; } },
		{ "provisional proxies", opt(O::USE_PROVISIONAL_PROXIES), 0,
		  [](const Transaction& tr) {
			  return tr.trState->useProvisionalProxies && tr.trState->options.readVersionFlags == 2;
		  } },
		{ "span parent 32", opt(O::SPAN_PARENT, std::string(32, 'x')), error_code_invalid_option_value, nullptr },
		{ "span parent", opt(O::SPAN_PARENT, spanParent().toString()), 0,
		  [](const Transaction& tr) {
			  return tr.span.parentContext == SpanContext(UID(7, 8), 9, TraceFlags::sampled) &&
			         tr.span.context.traceID == UID(7, 8) && tr.span.context.isSampled() &&
			         !(tr.trState->spanContext.traceID == UID(7, 8));
		  } },
		{ "grv cache without shared state", opt(O::USE_GRV_CACHE), error_code_invalid_option, nullptr },
		{ "token", opt(O::AUTHORIZATION_TOKEN, std::string("jwt")), 0,
		  [](const Transaction& tr) { return tr.trState->authorizationToken.get() == "jwt"_sr; } },
		{ "token cleared", both(opt(O::AUTHORIZATION_TOKEN, std::string("jwt")), opt(O::AUTHORIZATION_TOKEN)), 0,
		  [](const Transaction& tr) { return !tr.trState->authorizationToken.present(); } },
		{ "record option", opt(O::SIZE_LIMIT, std::string("\x20\0\0\0\0\0\0\0", 8)), 0,
		  [](const Transaction& tr) { return tr.trState->options.sizeLimit == 32; } },
	};
	for (const Row& row : rows) {
		Transaction tr(TransactionDefaults{});
		const int code = errorCodeOf([&] { row.body(tr); });
		if (code != row.expected) {
			printf("row '%s': error %d, expected %d\n", row.name, code, row.expected);
			ASSERT(false);
		}
		if (!code && row.check && !row.check(tr)) {
			printf("row '%s': unexpected effect\n", row.name);
			ASSERT(false);
		}
	}

	// A tenant transaction refuses raw access and provisional proxies.
	for (O::Option option : { O::RAW_ACCESS, O::ACCESS_SYSTEM_KEYS, O::READ_SYSTEM_KEYS, O::USE_PROVISIONAL_PROXIES }) {
		Transaction tr(TransactionDefaults{}, tenantWithId(1));
		ASSERT_EQ(errorCodeOf([&] { tr.setOption(option); }), error_code_invalid_option);
		ASSERT(!tr.trState->options.rawAccess && !tr.trState->useProvisionalProxies);
	}
	// The read-version cache: refused at API 720 without a shared state, ignored after a retry.
	TransactionDefaults shared;
	shared.hasSharedState = true;
	Transaction cached(shared);
	cached.trState->retryCount = 1;
	cached.setOption(O::USE_GRV_CACHE);
	ASSERT(!cached.trState->options.useGrvCache);
	TransactionDefaults older;
	older.apiVersion = 710;
	Transaction olderTr(older);
	olderTr.setOption(O::USE_GRV_CACHE);
	ASSERT(olderTr.trState->options.useGrvCache);
	co_return Void();
}

TEST_CASE("/qvnclient/Transaction/onError") {
	Transaction tr(TransactionDefaults{});
	tr.set("k"_sr, "v"_sr);
	const Reference<TransactionState> first = tr.trState;

	Future<Void> refused = tr.onError(success());
	ASSERT(refused.isError() && refused.getError().code() == error_code_client_invalid_operation);
	Future<Void> passed = tr.onError(key_too_large());
	ASSERT(passed.isError() && passed.getError().code() == error_code_key_too_large);
	ASSERT(tr.trState == first && tr.commitRequest.transaction.mutations.size() == 1);

	ASSERT(!tr.getCachedReadVersion().present() && !tr.getVersionstamp().isReady());
	tr.committing = Never();
	ASSERT(tr.getVersionstamp().getError().code() == error_code_transaction_invalid_version);
	tr.committing = Future<Void>();

	// A too-old read version: reset, fixed delay, backoff unchanged.
	co_await tr.onError(transaction_too_old());
	ASSERT(tr.trState != first && tr.commitRequest.transaction.mutations.size() == 0 && tr.backoff == 0.01);

	// A conflict: reset and the backoff grows.
	tr.set("k"_sr, "v"_sr);
	co_await tr.onError(not_committed());
	ASSERT(tr.commitRequest.transaction.mutations.size() == 0 && tr.backoff == 0.02);

	// A cap set on this attempt limits the growth computed before the reset drops it.
	tr.setOption(O::MAX_RETRY_DELAY, StringRef(std::string("\x1e\0\0\0\0\0\0\0", 8)));
	co_await tr.onError(database_locked());
	ASSERT(tr.backoff == 0.03 && tr.trState->options.maxRetryDelay == 1.0);
	co_return Void();
}

TEST_CASE("/qvnclient/Transaction/prepareCommit") {
	auto le64 = [](int64_t n) {
		std::string s(8, '\0');
		for (int i = 0; i < 8; ++i)
			s[i] = char(uint64_t(n) >> (8 * i));
		return s;
	};
	auto selfConflictRanges = [](const VectorRef<KeyRangeRef>& ranges) {
		int count = 0;
		for (const KeyRangeRef& r : ranges)
			if (r.begin.startsWith("\xff/SC/"_sr)) ++count;
		return count;
	};
	{
		// Reads only: nothing is sent and the attempt has no commit version.
		Transaction tr(TransactionDefaults{});
		tr.addReadConflictRange(KeyRangeRef("a"_sr, "b"_sr));
		const ErrorOr<PreparedCommit> prepared = tr.prepareCommit();
		ASSERT(prepared.present() && !prepared.get().send && tr.trState->commitVersion == invalidVersion);
		ASSERT(tr.trState->versionstampResult.getFuture().getError().code() == error_code_no_commit_version);
	}
	{
		// A write conflict range alone is sent; a range it does not read gets one self-conflict range.
		Transaction tr(TransactionDefaults{});
		tr.addWriteConflictRange(KeyRangeRef("a"_sr, "b"_sr));
		ASSERT(tr.prepareCommit().get().send);
		const CommitBodyRef& body = tr.commitRequest.transaction;
		ASSERT(selfConflictRanges(body.readConflictRanges) == 1 && selfConflictRanges(body.writeConflictRanges) == 1);
		ASSERT_EQ(body.readConflictRanges[0].begin.size(), 21);
	}
	{
		// Writing a key it read needs no self-conflict range; neither does a causal-write-risky one.
		Transaction tr(TransactionDefaults{});
		tr.addReadConflictRange(KeyRangeRef("k"_sr, "l"_sr));
		tr.set("k"_sr, "v"_sr);
		tr.prepareCommit();
		ASSERT(selfConflictRanges(tr.commitRequest.transaction.readConflictRanges) == 0);
		Transaction risky(TransactionDefaults{});
		risky.setOption(O::CAUSAL_WRITE_RISKY);
		risky.set("k"_sr, "v"_sr);
		risky.prepareCommit();
		ASSERT(risky.commitRequest.transaction.readConflictRanges.size() == 0);
	}
	{
		// An idempotency id conflicts through its own key and needs no random one.
		Transaction tr(TransactionDefaults{});
		const std::string id(16, 'i');
		tr.setOption(O::IDEMPOTENCY_ID, StringRef(id));
		tr.set("k"_sr, "v"_sr);
		tr.prepareCommit();
		const CommitBodyRef& body = tr.commitRequest.transaction;
		const Key key(StringRef("\xff/SC/" + id));
		ASSERT(body.readConflictRanges.size() == 1 && body.readConflictRanges[0].begin == key);
		ASSERT(body.writeConflictRanges.size() == 2 && body.writeConflictRanges[1].begin == key);
	}
	struct SizeRow {
		int apiVersion;
		int64_t limit;
		int expected;
	};
	// One set of "k": 44 + 2 for the mutation, 24 + 3 for its write conflict range.
	for (SizeRow row : std::vector<SizeRow>{ { 730, 73, 0 },
	                                         { 730, 72, error_code_transaction_too_large },
	                                         { 200, 46, 0 },
	                                         { 200, 45, error_code_transaction_too_large } }) {
		TransactionDefaults database;
		database.apiVersion = row.apiVersion;
		Transaction tr(database);
		tr.setOption(O::SIZE_LIMIT, StringRef(le64(std::max<int64_t>(row.limit, 32))));
		if (row.limit < 32) tr.trState->options.sizeLimit = int32_t(row.limit);
		tr.set("k"_sr, "v"_sr);
		const ErrorOr<PreparedCommit> prepared = tr.prepareCommit();
		ASSERT_EQ(prepared.isError() ? prepared.getError().code() : 0, row.expected);
	}
	{
		Transaction tr(TransactionDefaults{});
		tr.setOption(O::READ_LOCK_AWARE);
		tr.set("k"_sr, "v"_sr);
		ASSERT(tr.prepareCommit().getError().code() == error_code_transaction_read_only);
	}
	{
		// Resolved key-selector ranges: a ready one is added, an empty or unready one is not,
		// and a failed one fails the commit.
		Transaction tr(TransactionDefaults{});
		Promise<std::pair<Key, Key>> unready;
		tr.pendingConflictRanges.push_back(std::make_pair(Key("c"_sr), Key("d"_sr)));
		tr.pendingConflictRanges.push_back(std::make_pair(Key("e"_sr), Key("e"_sr)));
		tr.pendingConflictRanges.push_back(unready.getFuture());
		tr.set("c"_sr, "v"_sr);
		tr.prepareCommit();
		ASSERT(tr.commitRequest.transaction.readConflictRanges.size() == 1);
		ASSERT(tr.commitRequest.transaction.readConflictRanges[0] == KeyRangeRef("c"_sr, "d"_sr));
		Transaction failing(TransactionDefaults{});
		failing.pendingConflictRanges.push_back(Future<std::pair<Key, Key>>(transaction_too_old()));
		failing.set("c"_sr, "v"_sr);
		ASSERT(failing.prepareCommit().getError().code() == error_code_transaction_too_old);
	}
	{
		Transaction tr(TransactionDefaults{});
		for (O::Option option : { O::LOCK_AWARE, O::FIRST_IN_BATCH, O::BYPASS_STORAGE_QUOTA, O::REPORT_CONFLICTING_KEYS })
			tr.setOption(option);
		tr.set("k"_sr, "v"_sr);
		tr.prepareCommit();
		ASSERT(tr.commitRequest.flags == 7 && tr.commitRequest.transaction.firstFlag &&
		       tr.commitRequest.transaction.secondFlag);
	}
	co_return Void();
}

TEST_CASE("/qvnclient/Transaction/ensureStarted") {
	auto requested = std::make_shared<std::vector<uint32_t>>();
	auto versions = std::make_shared<std::vector<Promise<Version>>>();
	TransactionDefaults database;
	database.requestReadVersion = [requested, versions](Reference<TransactionState>, uint32_t flags) {
		requested->push_back(flags);
		versions->emplace_back();
		return versions->back().getFuture();
	};
	{
		// A read version already set: started at once, nothing requested.
		Transaction tr(database);
		tr.setReadVersion(5);
		ASSERT(tr.trState->ensureStarted(0).isReady() && requested->empty());
	}
	{
		// Requested once, with the first caller's flags; the start waits for it.
		Transaction tr(database);
		Future<Void> started = tr.trState->ensureStarted(1);
		ASSERT(!started.isReady() && *requested == std::vector<uint32_t>{ 1 });
		ASSERT(tr.trState->ensureStarted(0).getPtr() == started.getPtr() && requested->size() == 1);
		versions->back().send(9);
		ASSERT(started.isReady() && !started.isError() && tr.trState->readVersion() == 9);
	}
	{
		// A tenant whose id is still looked up holds the start back; its error ends it.
		Promise<int64_t> id;
		Transaction tr(database, Reference<TransactionTenant>(new TransactionTenant(id.getFuture(), {})));
		tr.setReadVersion(5);
		Future<Void> started = tr.trState->ensureStarted(0);
		ASSERT(!started.isReady());
		id.sendError(tenant_not_found());
		ASSERT(started.isError() && started.getError().code() == error_code_tenant_not_found);
	}
	{
		// A read version that failed before the start was asked for is not copied into it.
		Transaction tr(database);
		tr.trState->readVersionFuture = Future<Version>(transaction_too_old());
		ASSERT(tr.trState->ensureStarted(0).isReady() && !tr.trState->ensureStarted(0).isError());
		ASSERT_EQ(errorCodeOf([&] { tr.trState->readVersion(); }), error_code_transaction_too_old);
	}
	co_return Void();
}
