// Transaction: the client's native transaction. It buffers the writes of one attempt into a
// commit request, carries the options, and after an error decides whether and when to retry.
// Everything the attempt shares with its requests lives in a TransactionState (TransactionState.h)
// that each reset replaces. The read-your-writes transaction owns one and forwards to it.
#pragma once

#include <utility>
#include <vector>

#include "flow/actor/ErrorOr.h"
#include "flow/actor/Future.h"
#include "flow/trace/Tracing.h"
#include "flow/util/NonCopyable.h"
#include "flow/util/Optional.h"
#include "flow/util/Reference.h"
#include "qvnclient/interfaces/CommitTransaction.h"
#include "qvnclient/transaction/KeyWatch.h"
#include "qvnclient/transaction/TransactionState.h"
#include "qvnclient/types/ClientBooleanParams.h"
#include "qvnclient/types/KeyRange.h"
#include "qvnclient/types/Mutation.h"
#include "qvnclient/types/QVNOptions.h"

struct PreparedCommit {
	bool send = false;
	bool checkWrites = false;
};

class Transaction : NonCopyable {
public:
	// A placeholder with no database, to be move-assigned into; nothing may be read or written
	// through it.
	Transaction();
	explicit Transaction(const TransactionDefaults& database, Optional<Reference<TransactionTenant>> tenant = {});
	Transaction& operator=(Transaction&& other);
	~Transaction();

	// The next attempt: a new state, the span and the backoff kept.
	void reset();
	// A new start: a new state and span, the backoff back to its initial value.
	void resetAndRenewSpan();

	void set(KeyRef key, ValueRef value, AddConflictRange addConflictRange = AddConflictRange::True);
	void atomicOp(KeyRef key, ValueRef operand, MutationRef::Type type,
	              AddConflictRange addConflictRange = AddConflictRange::True);
	void clear(KeyRangeRef range, AddConflictRange addConflictRange = AddConflictRange::True);
	void clear(KeyRef key, AddConflictRange addConflictRange = AddConflictRange::True);
	void addReadConflictRange(KeyRangeRef keys);
	void addWriteConflictRange(KeyRangeRef keys);
	void addSelfConflictRange();

	void setOption(QVNTransactionOptions::Option option, Optional<StringRef> value = {});

	// Ready after the retry delay, the transaction already reset; or failed with the error to
	// pass on, the transaction untouched.
	Future<Void> onError(Error e);
	// The delay of a backed-off retry; grows the backoff.
	double getBackoff(int errorCode);

	// Completes the commit request before it is sent: checks, the resolved read ranges of key
	// selectors, the idempotency id's and the self-conflict range, request flags. Answers whether
	// anything is to be sent (nothing to write: the attempt ends with no commit version) and
	// whether this commit checks its writes; transaction_read_only and transaction_too_large come
	// back as errors, other failures are traced as "ClientCommitError" and returned too.
	ErrorOr<PreparedCommit> prepareCommit();

	void setReadVersion(Version v);
	void flushClientLog();

	const TagSet& getTags() const { return trState->options.tags; }
	bool apiVersionAtLeast(int version) const { return trState->apiVersionAtLeast(version); }

	Reference<TransactionState> trState;
	// Watches set since the attempt started and not armed yet.
	std::vector<Reference<KeyWatch>> watches;
	Span span;
	double backoff;
	CommitTransactionRequest commitRequest;
	// Read conflict ranges of key-selector reads still being resolved; the commit waits for them.
	std::vector<Future<std::pair<Key, Key>>> pendingConflictRanges;
	Future<Void> committing;

private:
	void resetImpl(bool renewSpan);
	void cancelUnarmedWatches();
	// The longest remaining throttle of the transaction's tags at its priority, if any.
	Optional<double> tagThrottleDuration() const;
	void setDebugTransactionIdentifier(Optional<StringRef> value);
	void traceBeingTraced() const;
};
