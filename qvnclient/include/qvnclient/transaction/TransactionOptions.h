// The value rules of transaction options (integers: extractIntOption, NetworkOptions.h) and the options that only change a transaction
// attempt's option record (TransactionSettings) and storage read settings. Transaction::setOption
// applies the options that touch the attempt or the commit request itself and hands every other
// code here.
#pragma once

#include <cstdint>

#include "flow/memory/StringRef.h"
#include "flow/util/Optional.h"
#include "qvnclient/database/NetworkOptions.h"
#include "qvnclient/transaction/TransactionSettings.h"
#include "qvnclient/types/QVNOptions.h"

// invalid_option_value unless the value is absent or empty.
void validateOptionValueNotPresent(Optional<StringRef> value);
// invalid_option_value unless a value is present.
StringRef validateOptionValuePresent(Optional<StringRef> value);

// The storage read settings, created with their defaults when absent.
StorageReadOptions& storageReadOptionsFor(Optional<StorageReadOptions>& options);

// Applies `option` when it changes nothing but these two records (or is accepted and ignored by
// the native transaction) and answers true; answers false, changing nothing, for the options the
// transaction applies itself. Throws the option's errors.
bool applySettingsOption(TransactionSettings& settings, Optional<StorageReadOptions>& readOptions,
                         QVNTransactionOptions::Option option, Optional<StringRef> value);
