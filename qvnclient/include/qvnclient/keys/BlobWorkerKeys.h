// Keys and values that register blob workers ("\xff\x02/bwList/" and "\xff\x02/bwa/" + worker
// UID) and key the two blob-restore records by the range restored. Keys assume their fixed
// version and store none.
#pragma once

#include "flow/util/UID.h"
#include "qvnclient/types/Key.h"
#include "qvnclient/types/KeyRange.h"

Key encodeBlobWorkerListKey(UID worker);
UID decodeBlobWorkerListKey(KeyRef key);

Key encodeBlobWorkerAffinityKey(UID worker);
UID decodeBlobWorkerAffinityKey(KeyRef key);
// The UID in object form behind a version without the object-form flag.
Value encodeBlobWorkerAffinityValue(UID id);
UID decodeBlobWorkerAffinityValue(ValueRef value);

Key encodeBlobRestoreCommandKey(KeyRangeRef range);
KeyRange decodeBlobRestoreCommandKey(KeyRef key);
Key encodeBlobRestoreArgKey(KeyRangeRef range);
KeyRange decodeBlobRestoreArgKey(KeyRef key);
