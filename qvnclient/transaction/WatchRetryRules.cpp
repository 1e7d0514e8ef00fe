// The retry rules of storage-server watches.
#include "qvnclient/transaction/WatchRetryRules.h"

#include "flow/actor/Error.h"
#include "flow/metrics/CodeProbe.h"
#include "qvnclient/knobs/KnobCollections.h"

WatchRetry watchRetryRule(int errorCode) {
	switch (errorCode) {
	case error_code_wrong_shard_server:
	case error_code_all_alternatives_failed:
		return { true, true, CLIENT_KNOBS->WRONG_SHARD_SERVER_DELAY };
	case error_code_timed_out:
		CODE_PROBE(true, "A watch timed out");
		return { true, false, CLIENT_KNOBS->FUTURE_VERSION_RETRY_DELAY };
	case error_code_watch_cancelled:
		CODE_PROBE(true, "Too many watches on the storage server, poll for changes instead");
		return { true, false, CLIENT_KNOBS->WATCH_POLLING_TIME };
	case error_code_process_behind:
		CODE_PROBE(true, "The storage servers are all behind");
		return { true, false, CLIENT_KNOBS->WATCH_POLLING_TIME };
	default:
		return { false, false, CLIENT_KNOBS->FUTURE_VERSION_RETRY_DELAY };
	}
}
