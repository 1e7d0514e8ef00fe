// Keys of the storage-server list ("\xff/serverList/" + server UID) and the process classes that
// operators set ("\xff/processClass/" + length-prefixed process id), with the process-class values.
#pragma once

#include "flow/util/UID.h"
#include "qvnclient/types/Key.h"
#include "qvnclient/types/ProcessClass.h"

struct StorageServerInterface;

Key encodeServerListKey(UID server);
UID decodeServerListKey(KeyRef key);

// The object form behind this build's version (with the object-form flag).
Value encodeServerListValue(const StorageServerInterface& server);
// Any stored form: values written before the version that added acceptingRequests may be in the
// binary form (old layouts included); newer ones are read in the object form.
StorageServerInterface decodeServerListValue(ValueRef value);
StorageServerInterface decodeServerListValueObject(ValueRef value);

Key encodeProcessClassKey(StringRef processId);
// The process id, copied into a new arena.
Key decodeProcessClassKey(KeyRef key);
// Keys of the oldest form, prefix and a UID.
UID decodeProcessClassKeyOld(KeyRef key);

// Binary form behind the base system-value version; the reader also takes the object form.
Value encodeProcessClassValue(const ProcessClass& processClass);
ProcessClass decodeProcessClassValue(ValueRef value);
