// Keys of the storage-server list ("\xff/serverList/" + server UID) and the process classes that
// operators set ("\xff/processClass/" + length-prefixed process id), with the process-class values.
#pragma once

#include "flow/util/UID.h"
#include "qvnclient/types/Key.h"
#include "qvnclient/types/ProcessClass.h"

Key encodeServerListKey(UID server);
UID decodeServerListKey(KeyRef key);

Key encodeProcessClassKey(StringRef processId);
// The process id, copied into a new arena.
Key decodeProcessClassKey(KeyRef key);
// Keys of the oldest form, prefix and a UID.
UID decodeProcessClassKeyOld(KeyRef key);

// Binary form behind the base system-value version; the reader also takes the object form.
Value encodeProcessClassValue(const ProcessClass& processClass);
ProcessClass decodeProcessClassValue(ValueRef value);
