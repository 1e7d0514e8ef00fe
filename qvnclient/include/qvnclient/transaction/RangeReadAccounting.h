// What a finished range read leaves behind besides its rows: its byte count (for the database's
// counters and the transaction's read cost) and the key range its result depended on, which a
// non-snapshot read hands to the transaction as a read conflict range.
#pragma once

#include <cstdint>
#include <utility>

#include "qvnclient/types/ClientBooleanParams.h"
#include "qvnclient/types/Key.h"
#include "qvnclient/types/KeySelector.h"
#include "qvnclient/types/RangeResult.h"

// 24 per row plus every key and value.
size_t rangeResultBytes(const RangeResultRef& rows);

// The range [first, second) that the result of reading from `begin` to `end` depended on. Rows of
// a reverse read come in descending key order. The keys own their bytes.
std::pair<Key, Key> rangeReadConflictRange(const KeySelectorRef& begin, const KeySelectorRef& end, Reverse reverse,
                                           const RangeResultRef& rows);
