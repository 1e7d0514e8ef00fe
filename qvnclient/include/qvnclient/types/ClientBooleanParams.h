// The named boolean types of the client's signatures, so that `getRange(..., Snapshot::True)`
// cannot be confused with another flag.
#pragma once

#include "flow/util/BooleanParam.h"
#include "qvnrpc/loadbalance/LoadBalanceParams.h" // AtMostOnce

BOOLEAN_PARAM(Snapshot);
BOOLEAN_PARAM(Reverse);
BOOLEAN_PARAM(LockAware);
BOOLEAN_PARAM(IsInternal);
BOOLEAN_PARAM(AddConflictRange);
BOOLEAN_PARAM(StopWhenDone);
BOOLEAN_PARAM(Capitalize);
