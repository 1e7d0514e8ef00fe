// Keys that name a process under a prefix (process classes, the worker list): the prefix, the
// process id's length as 32 bits little-endian, then its bytes. The length comes first, so these
// keys do not sort by process id.
#pragma once

#include "qvnclient/types/Key.h"

Key encodeProcessIdKey(KeyRef prefix, StringRef processId);
// The process id, copied into a new arena. The prefix is skipped, not compared; a key shorter
// than the prefix is an internal error, one that ends inside the id fails to decode.
Key decodeProcessIdKey(KeyRef key, KeyRef prefix);
