// KeyWatch: the record of one watch set through a transaction. The read-your-writes layer makes
// it and fulfils `changed` when the transaction itself changes the key; the commit path arms it
// through the database's watch map; the transaction fails `changed` with transaction_cancelled
// when the attempt ends before the watch was armed.
#pragma once

#include "flow/actor/Future.h"
#include "flow/util/Optional.h"
#include "flow/util/Reference.h"
#include "qvnclient/transaction/TransactionSettings.h"
#include "qvnclient/types/Key.h"

struct KeyWatch : public ThreadUnsafeReferenceCounted<KeyWatch> {
	KeyWatch(Key key, Optional<Value> value) : key(std::move(key)), value(std::move(value)) {}

	Key key;
	// What the watch expects the key to hold; absent: the key is expected to be absent.
	Optional<Value> value;
	Promise<Void> changed;
	Promise<Void> armed;
	// The watch through the database's watch map; ready when the key changed.
	Future<Void> serverWatch;
	Optional<StorageReadOptions> storageReadOptions;
};
