// The retry rules of storage-server watches by example.
#include "qvnclient/transaction/WatchRetryRules.h"

#include <vector>

#include "flow/actor/Error.h"
#include "flow/actor/UnitTest.h"

TEST_CASE("/qvnclient/WatchRetryRules/table") {
	struct Row {
		int code;
		bool retry, dropLocation;
		double delay;
	};
	const std::vector<Row> rows = {
		{ error_code_wrong_shard_server, true, true, 0.01 },
		{ error_code_all_alternatives_failed, true, true, 0.01 },
		{ error_code_timed_out, true, false, 0.01 },
		{ error_code_watch_cancelled, true, false, 1.0 },
		{ error_code_process_behind, true, false, 1.0 },
		{ error_code_future_version, false, false, 0.01 },
		{ error_code_too_many_watches, false, false, 0.01 },
		{ error_code_transaction_too_old, false, false, 0.01 },
	};
	for (const Row& row : rows) {
		const WatchRetry rule = watchRetryRule(row.code);
		ASSERT(rule.retry == row.retry && rule.dropLocation == row.dropLocation && rule.delay == row.delay);
	}
	ASSERT(!watchReplyTooOld(100, 100 + 49'999'999));
	ASSERT(watchReplyTooOld(100, 100 + 50'000'000));
	co_return Void();
}
