// The fast-restore requests in the system keyspace: one request record per index under
// "\xff\x02/restoreRequests/", and the trigger value (request count and a fresh UID) that tells
// the restore workers the batch is complete.
#pragma once

#include "flow/UID.h"
#include "qvnclient/Key.h"

Value encodeRestoreRequestTriggerValue(UID randomUid, int numRequests);
// The number of requests; the UID is read and dropped.
int decodeRestoreRequestTriggerValue(ValueRef value);
// The begin of restoreRequestKeys and the index, 32-bit little-endian.
Key encodeRestoreRequestKey(int index);
