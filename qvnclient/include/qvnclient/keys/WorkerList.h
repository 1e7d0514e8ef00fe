// The worker list: "\xff/worker/" + length-prefixed process id -> the worker's registration
// (ProcessData), which the worker listing reads back.
#pragma once

#include "qvnclient/types/Key.h"
#include "qvnclient/types/ProcessData.h"

Key encodeWorkerListKey(StringRef processId);
// The process id, copied into a new arena.
Key decodeWorkerListKey(KeyRef key);
// The base system-value version, then the binary form of the registration.
Value encodeWorkerListValue(const ProcessData& worker);
// Always the binary form, laid out by the stored version.
ProcessData decodeWorkerListValue(ValueRef value);
