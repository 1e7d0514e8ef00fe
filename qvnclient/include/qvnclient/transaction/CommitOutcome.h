// What a commit's answer does to the attempt that sent it: a conflict records which read ranges
// conflicted and fails with not_committed; a commit records its version and versionstamp; a
// failed commit ends the attempt's unarmed watches and its versionstamp. Also the decisions taken
// when the outcome could not be learned.
#pragma once

#include <vector>

#include "flow/actor/Error.h"
#include "flow/util/Optional.h"
#include "flow/util/Reference.h"
#include "qvnclient/interfaces/CommitTransaction.h"
#include "qvnclient/transaction/KeyWatch.h"
#include "qvnclient/transaction/TransactionState.h"

// Applies the proxy's answer to `sent` (the request as sent, with `prefix` when the tenant prefix
// was applied). A conflict keeps the conflicting read ranges when the answer names them and
// throws not_committed; a commit sets the commit version, sends the versionstamp and clears the
// retry count.
void settleCommitReply(TransactionState& state, const CommitTransactionRequest& sent, const CommitID& reply,
                       Optional<KeyRef> prefix);

// A commit that failed (other than by cancellation): every watch of the attempt not yet changed
// fails with the commit's error, and the versionstamp with transaction_invalid_version.
void failCommit(TransactionState& state, std::vector<Reference<KeyWatch>>& watches, const Error& error);

// Whether the next transactions of the database are traced, after a commit at `version` (-1 when
// nothing was written): the version's remainder modulo 60,000,000 below that share of the rate.
bool tracingSampledAfterCommit(Version version, double sampleRate);

// What to do once a commit's outcome is unknown.
enum class UnknownOutcome {
	// Causal-write-risky without an idempotency id: report commit_unknown_result at once.
	ReportUnknown,
	// Commit a conflicting dummy first, then report commit_unknown_result.
	FenceThenReportUnknown,
	// Commit a conflicting dummy first, then look the idempotency id up.
	FenceThenLookUp,
};
UnknownOutcome unknownOutcomeAction(bool causalWriteRisky, bool hasIdempotencyId);
