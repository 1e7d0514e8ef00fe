// The value rules of the atomic mutation types: what a key holds after an operation with operand
// P over its existing value E (absent when the key does not exist). The client's write buffer
// folds operations with them before commit, and a server applies committed operations with them,
// so both sides compute the same bytes. Every computed value is allocated in the given arena.
#pragma once

#include "flow/memory/Arena.h"
#include "flow/memory/StringRef.h"
#include "flow/util/Optional.h"

using ValueOrAbsent = Optional<StringRef>;

StringRef doAddValue(const ValueOrAbsent& existing, StringRef operand, Arena& arena);
StringRef doAnd(const ValueOrAbsent& existing, StringRef operand, Arena& arena);
StringRef doOr(const ValueOrAbsent& existing, StringRef operand, Arena& arena);
StringRef doXor(const ValueOrAbsent& existing, StringRef operand, Arena& arena);
// Keeps the existing value (and hits a probe) when the result would exceed VALUE_SIZE_LIMIT.
ValueOrAbsent doAppendIfFits(const ValueOrAbsent& existing, StringRef operand, Arena& arena);
StringRef doMax(const ValueOrAbsent& existing, StringRef operand, Arena& arena);
StringRef doMin(const ValueOrAbsent& existing, StringRef operand, Arena& arena);
StringRef doByteMin(const ValueOrAbsent& existing, StringRef operand);
StringRef doByteMax(const ValueOrAbsent& existing, StringRef operand);
ValueOrAbsent doCompareAndClear(const ValueOrAbsent& existing, StringRef operand);
