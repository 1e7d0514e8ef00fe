// The named flags of the load balancers' signatures: whether a request may be sent only once,
// whether an attempt was started after every alternative had been tried, and which half of a
// proxy's busy figure its model weighs.
#pragma once

#include "flow/util/BooleanParam.h"

BOOLEAN_PARAM(AtMostOnce);
BOOLEAN_PARAM(TriedAllOptions);
BOOLEAN_PARAM(BalanceOnRequests);
