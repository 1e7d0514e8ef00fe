// A commit's answer applied to its attempt, by example.
#include "qvnclient/transaction/CommitOutcome.h"

#include "flow/actor/ErrorCodeOf.h"
#include "flow/actor/UnitTest.h"

namespace {

Reference<TransactionState> freshState() {
	return Reference<TransactionState>(new TransactionState(TransactionDefaults(), {}, SpanContext(), {}));
}

} // namespace

TEST_CASE("/qvnclient/CommitOutcome/replies") {
	CommitTransactionRequest sent;
	sent.transaction.readConflictRanges.push_back(sent.arena, KeyRangeRef("a"_sr, "b"_sr));
	{
		Reference<TransactionState> state = freshState();
		state->retryCount = 3;
		settleCommitReply(*state, sent, CommitID(0x0102030405060708LL, 0x090a), {});
		ASSERT(state->commitVersion == 0x0102030405060708LL && state->retryCount == 0);
		ASSERT(state->versionstampResult.getFuture().get() == "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a"_sr);
	}
	{
		// A conflict naming its ranges keeps them; one naming none leaves no map.
		Reference<TransactionState> state = freshState();
		Standalone<VectorRef<int>> indices;
		indices.push_back(indices.arena(), 0);
		ASSERT_EQ(errorCodeOf([&] { settleCommitReply(*state, sent, CommitID(invalidVersion, 0, {}, indices), {}); }),
		          error_code_not_committed);
		ASSERT(state->conflictingKeyMap &&
		       state->conflictingKeyMap->rangeContaining("\xff\xff/transaction/conflicting_keys/a"_sr).value() == "1"_sr);
		ASSERT_EQ(errorCodeOf([&] { settleCommitReply(*state, sent, CommitID(invalidVersion, 0), {}); }),
		          error_code_not_committed);
		ASSERT(!state->conflictingKeyMap && state->commitVersion == invalidVersion);
	}
	co_return Void();
}

TEST_CASE("/qvnclient/CommitOutcome/failuresAndDecisions") {
	Reference<TransactionState> state = freshState();
	std::vector<Reference<KeyWatch>> watches;
	watches.emplace_back(new KeyWatch(Key("k"_sr), {}));
	Future<Void> changed = watches[0]->changed.getFuture();
	// A cancelled commit touches nothing.
	failCommit(*state, watches, operation_cancelled());
	ASSERT(watches.size() == 1 && !changed.isReady());
	failCommit(*state, watches, not_committed());
	ASSERT(watches.empty() && changed.getError().code() == error_code_not_committed);
	ASSERT(state->versionstampResult.getFuture().getError().code() == error_code_transaction_invalid_version);

	ASSERT(tracingSampledAfterCommit(-1, 0.0));
	ASSERT(!tracingSampledAfterCommit(0, 0.0));
	ASSERT(tracingSampledAfterCommit(60'000'000 + 5'999'999, 0.1));
	ASSERT(!tracingSampledAfterCommit(60'000'000 + 6'000'000, 0.1));

	ASSERT(unknownOutcomeAction(true, false) == UnknownOutcome::ReportUnknown);
	ASSERT(unknownOutcomeAction(false, false) == UnknownOutcome::FenceThenReportUnknown);
	ASSERT(unknownOutcomeAction(true, true) == UnknownOutcome::FenceThenLookUp);
	co_return Void();
}
