// The client transaction log record of an attempt.
#include "qvnclient/transaction/TransactionLogInfo.h"

#include "flow/util/VersionOptions.h"

TransactionLogInfo::TransactionLogInfo(int32_t logTarget) : logTarget(logTarget) {
	events.emplace(IncludeVersion());
}
