// KeyRangeFutureMap: the work running on each key range (an invalid future where none runs), and
// the ranges that inserting new work over some keys would affect.
#pragma once

#include <vector>

#include "flow/actor/Future.h"
#include "flow/util/Void.h"
#include "qvnclient/types/KeyRangeMap.h"

class KeyRangeFutureMap : public KeyRangeMap<Future<Void>> {
public:
	using KeyRangeMap<Future<Void>>::KeyRangeMap;

	// Appends the part of the range holding keys.begin before it when work is still running
	// there, then `keys`, then the part of the range holding keys.end after it when work is still
	// running there. keys.end must lie below the map's end.
	void listAffectedRanges(KeyRangeRef keys, std::vector<KeyRange>& affectedRanges) const;
};
