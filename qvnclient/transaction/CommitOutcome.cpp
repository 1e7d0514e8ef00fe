// Applying a commit's answer to its attempt.
#include "qvnclient/transaction/CommitOutcome.h"

#include "qvnclient/transaction/CommitRequestRules.h"

void settleCommitReply(TransactionState& state, const CommitTransactionRequest& sent, const CommitID& reply,
                       Optional<KeyRef> prefix) {
	if (reply.version == invalidVersion) {
		state.conflictingKeyMap.reset();
		if (reply.conflictingRangeIndices.present())
			state.conflictingKeyMap =
			    conflictingKeysOf(sent.transaction.readConflictRanges, reply.conflictingRangeIndices.get(), prefix);
		throw not_committed();
	}
	state.commitVersion = reply.version;
	state.versionstampResult.send(makeVersionstamp(reply.version, reply.batchIndex));
	state.retryCount = 0;
}

void failCommit(TransactionState& state, std::vector<Reference<KeyWatch>>& watches, const Error& error) {
	if (error.code() == error_code_operation_cancelled) return;
	for (const Reference<KeyWatch>& watch : watches)
		if (watch->changed.canBeSet()) watch->changed.sendError(error);
	watches.clear();
	if (state.versionstampResult.canBeSet()) state.versionstampResult.sendError(transaction_invalid_version());
}

bool tracingSampledAfterCommit(Version version, double sampleRate) {
	// The remainder keeps the version's sign, so a commit without writes (-1) always samples.
	return double(version % 60'000'000) < 60'000'000.0 * sampleRate;
}

UnknownOutcome unknownOutcomeAction(bool causalWriteRisky, bool hasIdempotencyId) {
	if (hasIdempotencyId) return UnknownOutcome::FenceThenLookUp;
	return causalWriteRisky ? UnknownOutcome::ReportUnknown : UnknownOutcome::FenceThenReportUnknown;
}
